// The bodies of the app tools that do more than pass one request to the main
// window: opening a database (its path checked first), cancelling, showing
// the window, quitting, the documentation, and the listing and comparison of
// catalogues.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_env.h"

namespace orvane::mcp {

struct Tool;

ToolOutcome list_catalogues(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome open_database_file(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome cancel_search(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome read_help(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome compare_catalogues(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome open_app(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome quit_app(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

inline constexpr std::string_view kRunSearchStillRunningNote =
    "The search is still running in Orvane. Check search_progress every so often; when running is false, call "
    "results_summary.";

}  // namespace orvane::mcp
