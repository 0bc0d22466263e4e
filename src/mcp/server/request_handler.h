// One request line of an authenticated connection turned into at most one
// answer: the protocol's own methods from constants, "tools/call" through the
// tool dispatcher, anything else "Method not found".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace orvane::mcp {

std::optional<nlohmann::json> handle_mcp_request(std::string_view line);

}  // namespace orvane::mcp
