// Set while a search does its work; the store's transfers, move, clearing and
// maintenance stay away from the store meanwhile. The search raises it
// (search/search_lock.h); the store only reads it.
#pragma once

#include <atomic>

namespace orvane::store {

extern std::atomic<bool> SEARCH_RUNNING;

}  // namespace orvane::store
