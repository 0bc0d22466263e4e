// The table of every command the front end may call: its name and whether it
// is answered during the call on the main thread or run as a task. Subsystems
// add the handlers; a command whose subsystem is not in this build yet answers
// an error that says so.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.h"

namespace orvane::app {

struct CommandSpec {
  std::string_view name;
  core::CommandMode mode;
};

// The 50 commands, in the order of their subsystems.
std::span<const CommandSpec> command_catalog();

// The answer of a command whose work is not in this build.
std::string not_available_text(std::string_view command);

// Adds a placeholder for every catalog command the table does not hold yet,
// with the catalog's mode, and returns their names. Subsystems replace them
// with CommandTable::add.
std::vector<std::string> register_placeholder_commands(core::CommandTable& table);

}  // namespace orvane::app
