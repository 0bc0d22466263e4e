// Process-wide flags that the front end sets with one command each and that
// long-running work reads: the assistant's window is listening and the
// current waveform number. The transfer cancel flag belongs to the store
// (store/transfer_flags.h), which its transfers read.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/command_table.h"

namespace orvane {

// Set once the main window listens for assistant requests; never cleared.
inline std::atomic<bool> MCP_WINDOW_READY{false};
// Waveform tasks whose number is no longer current stop.
inline std::atomic<std::uint64_t> WAVEFORM_GENERATION{0};

namespace app {
// mcp_window_ready, orvan_cancel_transfer and cancel_waveform.
void register_flag_commands(CommandTable& table);
}  // namespace app

}  // namespace orvane
