// Fills the command table with every subsystem's commands.
#pragma once

#include <string>
#include <vector>

#include "core/command_table.h"

namespace orvane::app {

// Returns the names left to placeholders (commands this build lacks).
std::vector<std::string> register_all_commands(core::CommandTable& table);

}  // namespace orvane::app
