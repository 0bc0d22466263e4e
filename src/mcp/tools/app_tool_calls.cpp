/*
 * Carries out the tools that need work here beside, or instead of, a request to the main window.
 * Each body takes the tool's entry, the environment and the assistant's JSON arguments, and
 * returns a ToolOutcome. Optional hooks in the environment are tested before use, while "ask" is
 * called directly to pass a request to the window.
 */
#include "mcp/tools/app_tool_calls.h"

#include <fmt/format.h>

#include <filesystem>

#include "database/cancel_request.h"
#include "mcp/tools/database_listing.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// A missing key and a value of the wrong type look the same to the caller, and no JSON exception
// is raised for either.
std::optional<std::string> string_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ToolOutcome list_catalogues(const Tool&, const ToolEnv& env, const json& args) {
  // The type is tested before the read because get<bool> throws on anything but a boolean; such
  // values count as false.
  bool drives = args.is_object() && args.contains("search_drives") && args["search_drives"].is_boolean() &&
                args["search_drives"].get<bool>();
  return ToolOutcome::ok(env.list_databases ? env.list_databases(env, drives) : list_databases(env, drives));
}

ToolOutcome open_database_file(const Tool& tool, const ToolEnv& env, const json& args) {
  const std::string path = string_member(args, "path").value_or("");
  std::error_code ec;
  // The path is a file path, byte for byte: "?" and "#" are part of a name.
  if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    return ToolOutcome::fail(fmt::format("No database file at {}", path));
  return env.ask(tool.name, {{"url", "sqlite://" + path}}, tool.window_wait);
}

ToolOutcome cancel_search(const Tool&, const ToolEnv& env, const json&) {
  // The global flag is set first, without waiting for the state lock; the open database's own flag
  // follows under that lock. The answer is the same when no search was running.
  database::CANCEL_REQUESTED.store(true);
  if (env.state) {
    auto guard = database::lock_app_state(*env.state);
    guard->db.cancel->store(true);
  }
  // The back end may have ended already, its answer still on its way to the page.
  if (env.drop_arriving_answer) env.drop_arriving_answer();
  return ToolOutcome::ok({{"cancelled", true}});
}

ToolOutcome read_help(const Tool&, const ToolEnv& env, const json& args) {
  return ToolOutcome::ok(env.help ? env.help(string_member(args, "topic")) : json(nullptr));
}

ToolOutcome compare_catalogues(const Tool&, const ToolEnv&, const json& args) { return compare_databases(args); }

ToolOutcome open_app(const Tool&, const ToolEnv& env, const json&) {
  if (env.show_main_window) env.show_main_window();
  return ToolOutcome::ok({{"open", true}});
}

ToolOutcome quit_app(const Tool& tool, const ToolEnv& env, const json&) {
  // The window is asked first, since it may refuse. A refusal goes back as it came and the quit
  // hook is never reached.
  ToolOutcome answer = env.ask(tool.name, json::object(), tool.window_wait);
  if (answer.failed()) return answer;
  if (env.quit_soon) env.quit_soon();
  return ToolOutcome::ok({{"note", "Orvane is quitting. Any tool opens it again."}, {"quit", true}});
}

}  // namespace orvane::mcp
