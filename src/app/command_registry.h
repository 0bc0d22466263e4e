// Fills the command table with every subsystem's commands.
#pragma once

#include "core/command_table.h"

namespace orvane::app {

void register_all_commands(CommandTable& table);

}  // namespace orvane::app
