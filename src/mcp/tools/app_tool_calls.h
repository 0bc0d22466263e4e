// The bodies of the app tools: most are one request to the main window
// (its answer is the tool's answer), a few work in the back end (opening the
// window, cancelling, quitting, the documentation, the catalogue listing and
// comparison).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

struct AppToolEnv : ToolEnv {
  // Un-minimises, shows and focuses the main window when there is one.
  std::function<void()> show_main_window;
  // Ends the application with status 0 a moment later (after the answer
  // has gone out).
  std::function<void()> quit_soon;
  // The documentation for a topic, or the list of sections without one.
  std::function<nlohmann::json(const std::optional<std::string>& topic)> help;
  // The catalogue listing (injectable for tests).
  std::function<nlohmann::json(const ToolEnv&, bool search_drives)> list_databases;
};

// Runs the named app tool; none when `name` is not one (exact name).
std::optional<ToolOutcome> run_app_tool(const AppToolEnv& env, std::string_view name, const nlohmann::json& args);

inline constexpr std::string_view kRunSearchStillRunningNote =
    "The search is still running in Orvane. Check search_progress every so often; when running is false, call "
    "results_summary.";

}  // namespace orvane::mcp
