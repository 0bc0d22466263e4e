/*
 * Defines the flag, lowered until code elsewhere raises it.
 */
#include "store/search_running.h"

namespace orvane::store {

std::atomic<bool> SEARCH_RUNNING{false};

}  // namespace orvane::store
