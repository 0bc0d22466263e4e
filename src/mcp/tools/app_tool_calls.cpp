#include "mcp/tools/app_tool_calls.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>

#include "database/cancel_request.h"
#include "mcp/tools/database_listing.h"

namespace orvane::mcp {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// What a forwarded tool answers when the window's wait runs out (the window
// goes on with the work); none: the timeout is the tool's error.
using TimeoutAnswer = std::optional<json>;

struct Forwarded {
  std::string_view name;
  std::chrono::milliseconds timeout;
  bool send_arguments;  // a copy of the arguments, else {}
  TimeoutAnswer on_timeout;
};

const std::array<Forwarded, 15>& forwarded_tools() {
  static const std::array<Forwarded, 15> kTools = {{
      {"run_search", 50s, true,
       json{{"finished", false}, {"note", kRunSearchStillRunningNote}, {"still_running", true}}},
      {"search_progress", 30s, false, std::nullopt},
      {"get_results", 30s, true, std::nullopt},
      {"set_checked", 30s, true, std::nullopt},
      {"always_safe", 30s, true, std::nullopt},
      {"update_results", 50s, true,
       json{{"note",
             "Still updating the results in Orvane. Check search_progress (updating_results) every so often; when "
             "it's false, call results_summary."},
            {"still_running", true},
            {"updated", false}}},
      {"set_match_criteria", 30s, true, std::nullopt},
      {"metadata_find", 50s, true,
       json{{"finished", false}, {"note", "Check search_progress, then get_results."}, {"still_running", true}}},
      {"metadata_prepare_replace", 30s, true, std::nullopt},
      {"open_process_window", 30s, false, std::nullopt},
      {"offer_1x_cleanup", 50s, true,
       json{{"note", "The cleanup dialog is open in Orvane; ask the user to answer it."},
            {"offered", true},
            {"waiting_for_user", true}}},
      {"get_theme", 30s, false, std::nullopt},
      {"set_theme", 30s, true, std::nullopt},
      {"list_shortcuts", 30s, false, std::nullopt},
      {"set_shortcuts", 30s, true, std::nullopt},
  }};
  return kTools;
}

ToolOutcome forward(const AppToolEnv& env, const Forwarded& tool, const json& args) {
  ToolOutcome answer = env.ask(tool.name, tool.send_arguments ? args : json::object(), tool.timeout);
  if (answer.failed() && tool.on_timeout && *answer.error == kWindowTimeoutText) return ToolOutcome::ok(*tool.on_timeout);
  return answer;
}

std::optional<std::string> string_member(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ToolOutcome open_database(const AppToolEnv& env, const json& args) {
  const std::string path = string_member(args, "path").value_or("");
  std::error_code ec;
  // The path is a file path, byte for byte: "?" and "#" are part of a name.
  if (path.empty() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    return ToolOutcome::fail(fmt::format("No database file at {}", path));
  return env.ask("open_database", {{"url", "sqlite://" + path}}, 120s);
}

ToolOutcome cancel_search(const AppToolEnv& env) {
  database::CANCEL_REQUESTED.store(true);
  if (env.state) {
    auto guard = database::lock_app_state(*env.state);
    guard->db.cancel->store(true);
  }
  return ToolOutcome::ok({{"cancelled", true}});
}

ToolOutcome quit_app(const AppToolEnv& env) {
  ToolOutcome answer = env.ask("quit_app", json::object(), 30s);
  if (answer.failed()) return answer;
  if (env.quit_soon) env.quit_soon();
  return ToolOutcome::ok({{"note", "Orvane is quitting. Any tool opens it again."}, {"quit", true}});
}

}  // namespace

std::optional<ToolOutcome> run_app_tool(const AppToolEnv& env, std::string_view name, const json& args) {
  for (const auto& tool : forwarded_tools())
    if (tool.name == name) return forward(env, tool, args);
  if (name == "open_database") return open_database(env, args);
  if (name == "cancel_search") return cancel_search(env);
  if (name == "open_app") {
    if (env.show_main_window) env.show_main_window();
    return ToolOutcome::ok({{"open", true}});
  }
  if (name == "quit_app") return quit_app(env);
  if (name == "help") return ToolOutcome::ok(env.help ? env.help(string_member(args, "topic")) : json(nullptr));
  if (name == "list_databases") {
    bool drives = args.is_object() && args.contains("search_drives") && args["search_drives"].is_boolean() &&
                  args["search_drives"].get<bool>();
    return ToolOutcome::ok(env.list_databases ? env.list_databases(env, drives) : list_databases(env, drives));
  }
  if (name == "compare_databases") return compare_databases(args);
  return std::nullopt;
}

}  // namespace orvane::mcp
