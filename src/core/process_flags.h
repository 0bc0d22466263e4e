// Process-wide flags that the front end sets with one command each and that
// long-running work reads: the assistant's window is listening, how many
// assistants are connected and the current waveform number. The transfer
// cancel flag belongs to the store (store/transfer_flags.h), which its
// transfers read; the commands that set them are app/flag_commands.h.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvane {

// Set once the main window listens for assistant requests; never cleared.
inline std::atomic<bool> MCP_WINDOW_READY{false};
// The number of assistants connected to the MCP server right now.
inline std::atomic<std::uint64_t> MCP_CONNECTIONS{0};
// Waveform tasks whose number is no longer current stop.
inline std::atomic<std::uint64_t> WAVEFORM_GENERATION{0};

}  // namespace orvane
