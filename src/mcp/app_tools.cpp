// The app tools of this build: the documentation answers from the built-in
// manual; every other app tool answers that it is not available yet.
#include "mcp/app_tools.h"

#include <fmt/format.h>

#include <array>

#include "mcp/manual.h"

namespace orvane::mcp {

namespace {
constexpr std::array<std::string_view, 21> kNotBuilt{
    "list_databases", "open_database",       "run_search",          "search_progress",  "cancel_search",
    "get_results",    "set_checked",         "always_safe",         "update_results",   "set_match_criteria",
    "metadata_find",  "metadata_prepare_replace", "open_process_window", "offer_1x_cleanup", "compare_databases",
    "get_theme",      "set_theme",           "list_shortcuts",      "set_shortcuts",    "open_app",
    "quit_app"};
}  // namespace

std::optional<ToolOutcome> call_app_tool(std::string_view name, const nlohmann::json& arguments) {
  if (name == "help") {
    std::optional<std::string> topic;
    if (arguments.is_object()) {
      auto it = arguments.find("topic");
      if (it != arguments.end() && it->is_string()) topic = it->get<std::string>();
    }
    return ToolOutcome::ok(help_sections(topic));
  }
  for (auto known : kNotBuilt)
    if (name == known)
      return ToolOutcome::fail(fmt::format("The tool {} is not available in this build of Orvane yet.", name));
  return std::nullopt;
}

}  // namespace orvane::mcp
