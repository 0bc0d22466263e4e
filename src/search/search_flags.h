// Process-wide flags of the duplicate search that other subsystems read
// without locking.
#pragma once

#include <atomic>

namespace orvane::search {

// Set while a search does its work; the store's transfers, move, clearing and
// maintenance stay away from the store meanwhile.
extern std::atomic<bool> SEARCH_RUNNING;

}  // namespace orvane::search
