// What differs between copies: across the last search's groups, in which
// columns the copies of a group disagree, in what share of the groups, with
// the values of the first such group. Only reads.
#pragma once

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

struct Tool;

// The extra columns to compare are the "columns" argument's.
ToolOutcome duplicate_differences(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

}  // namespace orvane::mcp
