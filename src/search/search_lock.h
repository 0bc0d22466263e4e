// The search lock and the running-search count: one search runs at a time, a
// newer one queues behind it (first come, first served), and while any search
// counts itself running the store's SEARCH_RUNNING flag stays raised.
#pragma once

#include "core/ticket_lock.h"

namespace orvane::search {

extern core::TicketLock SEARCH_LOCK;

// Keeps store::SEARCH_RUNNING true while at least one search counts itself
// running, so the end of an older search never clears the flag of a newer one.
class RunningSearch {
 public:
  RunningSearch();
  ~RunningSearch();
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;
};

}  // namespace orvane::search
