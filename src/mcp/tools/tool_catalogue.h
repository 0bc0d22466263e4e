// The tool catalogue the assistant reads from "tools/list": every tool of the
// tool table in its order, each with its name, title, description, input
// schema and behaviour hints.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::mcp {

nlohmann::json tool_definitions();

}  // namespace orvane::mcp
