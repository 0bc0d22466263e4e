// The commands through which the main page answers the assistant's requests:
// `mcp_reply` (one answer), `mcp_window_ready` (the page listens) and
// `mcp_results_changed` (the page's results changed).
#pragma once

#include "core/command_table.h"

namespace orvane::mcp {

void register_mcp_commands(core::CommandTable& table);

}  // namespace orvane::mcp
