// The window round trip: a back-end tool asks the main page by an
// "mcp-request" event and waits for its "mcp_reply" within a timeout.
#pragma once

#include "mcp/protocol/tool_outcome.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string_view>

namespace orvane::mcp {

// Sends one request of `kind` with `payload` to the main page and blocks the
// calling thread until it answers, fails, or `timeout` runs out (then the
// error is "Orvane's window didn't answer in time").
ToolOutcome ask_window(std::string_view kind, nlohmann::json payload,
                       std::chrono::milliseconds timeout);

}  // namespace orvane::mcp
