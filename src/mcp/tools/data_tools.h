// The data tools: answered from the open database and the last search (and,
// for the settings and the results summary, from the main window).
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

ToolOutcome get_settings_tool(const nlohmann::json& arguments);
ToolOutcome results_summary_tool(const nlohmann::json& arguments);
ToolOutcome library_profile_tool(const nlohmann::json& arguments);
ToolOutcome duplicate_differences_tool(const nlohmann::json& arguments);
ToolOutcome preview_keep_order_tool(const nlohmann::json& arguments);
ToolOutcome get_groups_tool(const nlohmann::json& arguments);
ToolOutcome propose_keep_order_tool(const nlohmann::json& arguments);

}  // namespace orvane::mcp
