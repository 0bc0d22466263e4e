// The library profile: how the open catalogue is organised (record count; for
// key columns how full each is, how many distinct values and the commonest
// ones; the drives and top folders with their record counts). Only reads.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

ToolOutcome library_profile(const ToolEnv& env, const std::vector<std::string>& requested);

}  // namespace orvane::mcp
