// One request line of an authenticated connection turned into at most one
// answer: the protocol's own methods from constants, "tools/call" through the
// tool dispatcher, anything else "Method not found".
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

std::optional<nlohmann::json> handle_mcp_request(std::string_view line);

// The wire line answering a request that needs no waiting (a "tools/call"
// the tools have at hand, see quick_tool_answer), exactly as
// handle_mcp_request's answer is written; none for every other line, which
// takes the usual way. Never throws.
std::optional<std::string> quick_mcp_answer(std::string_view line);

}  // namespace orvane::mcp
