// The saved-audio-data commands of the command table.
#pragma once

#include "core/command_table.h"

namespace orvane::store {

void register_store_commands(core::CommandTable& table);

}  // namespace orvane::store
