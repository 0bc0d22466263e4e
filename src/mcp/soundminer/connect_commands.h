// The front end's commands of the assistant set-up and the Soundminer link:
// mcp_connect_status, mcp_connect_claude and soundminer_add_to_ram.
#pragma once

#include "core/command_table.h"

namespace orvane::mcp {

void register_connect_commands(core::CommandTable& table);

}  // namespace orvane::mcp
