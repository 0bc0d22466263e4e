// The commands of the metadata find and replace on the open catalogue.
#pragma once

#include "core/command_table.h"

namespace orvane::processing {

void register_metadata_commands(CommandTable& table);

}  // namespace orvane::processing
