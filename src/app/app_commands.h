// The commands of the application shell itself (the log commands).
#pragma once

#include "core/command_table.h"

namespace orvane::app {

void register_app_commands(core::CommandTable& table);

}  // namespace orvane::app
