// The dispatcher of "tools/call": finds the tool in the tool table and runs
// it, its body or its one request to the main window.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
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

// The wire line of request `id`'s tool result when the running application
// has it at hand without asking or waiting (a page of get_results from the
// rows kept from the main page), byte for byte what call_tool's answer is
// written as; none when the call must take the usual way.
std::optional<std::string> quick_tool_answer(const nlohmann::json& id, std::string_view name,
                                             const nlohmann::json& arguments);

}  // namespace orvane::mcp
