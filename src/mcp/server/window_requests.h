// The window side of the round trip as the back end keeps it: the event and
// window it goes to, the handle it is sent through, the answers the front end
// gives back (the `mcp_reply` command).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/events.h"

namespace orvane::mcp {

inline constexpr std::string_view kRequestEvent = "mcp-request";
inline constexpr std::string_view kMainWindowLabel = "main";

// Hands the front end's answer to the request waiting under `id`: the error
// when `error` is a string, else `result` (null when absent). An id nobody
// waits for is dropped.
void deliver_window_reply(std::uint64_t id, const nlohmann::json& result, const nlohmann::json& error);
// Requests sent and not yet answered or given up.
std::size_t pending_window_requests();

}  // namespace orvane::mcp
