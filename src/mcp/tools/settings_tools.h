// get_settings: the main window's settings (match criteria, Keep Order,
// AudioSuite tags) merged with what the back end knows of the open database
// and the last search, with the rule operators explained.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_env.h"

namespace orvane::mcp {

struct Tool;

ToolOutcome get_settings(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

}  // namespace orvane::mcp
