// The tool catalogue the assistant reads from "tools/list": the seven data
// tools, then the 22 app tools, each with its name, title, description, input
// schema and behaviour hints. Built from constants on every call.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::mcp {

// The schema of a Keep Order rule list (the "rules" argument).
nlohmann::json keep_order_rules_schema();
nlohmann::json data_tool_definitions();
nlohmann::json app_tool_definitions();
// The data tools followed by the app tools: all 29.
nlohmann::json tool_definitions();

}  // namespace orvane::mcp
