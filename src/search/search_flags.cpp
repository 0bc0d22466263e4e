/*
 * Defines the one atomic search flag, which starts out lowered.
 */
#include "search/search_flags.h"

namespace orvane::search {

std::atomic<bool> SEARCH_RUNNING{false};

}  // namespace orvane::search
