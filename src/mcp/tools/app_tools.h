// The app tools: the tools that work the application the way the user does
// (open a database, run a search, read and mark results, ...). The tool
// dispatcher offers every call here first.
#pragma once

#include "mcp/protocol/tool_outcome.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace orvane::mcp {

// Runs the named app tool, waiting for the window where it must; returns
// nothing when `name` is not an app tool. Blocks the calling thread.
std::optional<ToolOutcome> call_app_tool(std::string_view name, const nlohmann::json& arguments);

}  // namespace orvane::mcp
