// The commands that set the process-wide flags: a transfer is to stop, the
// current waveform number moves on.
#pragma once

#include "core/command_table.h"

namespace orvane::app {

// orvan_cancel_transfer and cancel_waveform.
void register_flag_commands(core::CommandTable& table);

}  // namespace orvane::app
