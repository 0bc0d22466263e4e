// The library profile: how the open catalogue is organised (record count; for
// key columns how full each is, how many distinct values and the commonest
// ones; the drives and top folders with their record counts). Only reads.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

struct Tool;

// The columns asked for are the "columns" argument's.
ToolOutcome library_profile(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

}  // namespace orvane::mcp
