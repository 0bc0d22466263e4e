// The dispatcher of "tools/call": finds the tool in the tool table and runs
// it, its body or its one request to the main window.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

#include "mcp/protocol/tool_outcome.h"
#include "mcp/tools/tool_env.h"

namespace orvane::mcp {

// Runs the tool of exactly this name with `env`; none when there is no such
// tool. Blocks the calling thread while the window answers.
std::optional<ToolOutcome> run_tool(const ToolEnv& env, std::string_view name, const nlohmann::json& arguments);

// Runs the named tool in the running application; an unknown name is the
// error "No tool named {}". Blocks the calling thread.
ToolOutcome call_tool(std::string_view name, const nlohmann::json& arguments);

}  // namespace orvane::mcp
