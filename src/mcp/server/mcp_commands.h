// The commands through which the main page answers the assistant's requests:
// `mcp_reply` (one answer) and `mcp_window_ready` (the page listens).
#pragma once

#include "core/command_table.h"

namespace orvane::mcp {

void register_mcp_commands(core::CommandTable& table);

}  // namespace orvane::mcp
