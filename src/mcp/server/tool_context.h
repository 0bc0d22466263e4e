// The running application as the assistant's tools reach it: the handle
// through which they read the managed state and send events to the window.
// The server sets it at start; a process that never started one has none.
#pragma once

#include <optional>

#include "core/events.h"

namespace orvane::mcp {

void set_tool_app(const core::AppHandle& app);
std::optional<core::AppHandle> tool_app();

}  // namespace orvane::mcp
