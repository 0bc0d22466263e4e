// The data tools answered in the back end from the open catalogue and the
// last search: the library profile, the differences between copies, and the
// three Keep Order tools.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

// Runs the named tool; none when `name` is not one of these five.
std::optional<ToolOutcome> run_data_tool(const ToolEnv& env, std::string_view name, const nlohmann::json& args);

}  // namespace orvane::mcp
