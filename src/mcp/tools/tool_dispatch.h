// The dispatcher of "tools/call": the app tools first, then the data tools.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

// Runs the named tool with its arguments; an unknown name is the error
// "No tool named {}". Blocks the calling thread.
ToolOutcome call_tool(std::string_view name, const nlohmann::json& arguments);

}  // namespace orvane::mcp
