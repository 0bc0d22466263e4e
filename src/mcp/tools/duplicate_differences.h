// What differs between copies: across the last search's groups, in which
// columns the copies of a group disagree, in what share of the groups, with
// the values of the first such group. Only reads.
#pragma once

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

ToolOutcome duplicate_differences(const ToolEnv& env, const std::vector<std::string>& requested);

}  // namespace orvane::mcp
