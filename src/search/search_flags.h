// Process-wide flags of the duplicate search that other subsystems read
// without locking.
#pragma once

#include <atomic>

namespace orvane::search {

// Set while a search does its work; the store's transfers, move, clearing and
// maintenance stay away from the store meanwhile.
extern std::atomic<bool> SEARCH_RUNNING;

// Raised by `cancel_search`; long runs that stop between items read it (the
// removal of version 1.x data, the assistant's cancel tool).
inline std::atomic<bool> CANCEL_REQUESTED{false};

}  // namespace orvane::search
