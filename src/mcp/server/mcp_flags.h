// The assistant's process-wide flags: the main window listens for assistant
// requests, and how many assistants are connected right now.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane::mcp {

// Set once the main window listens for assistant requests; never cleared.
inline std::atomic<bool> MCP_WINDOW_READY{false};
// The number of assistants connected to the MCP server right now.
inline std::atomic<std::uint64_t> MCP_CONNECTIONS{0};

}  // namespace orvane::mcp
