// Fills the command table with every subsystem's commands.
#pragma once

#include "core/command_table.h"

namespace orvane::app {

// Adds the commands of every subsystem: each the front end calls, with the
// handler and mode its subsystem gives it.
void register_all_commands(core::CommandTable& table);

}  // namespace orvane::app
