/*
 * Counts running searches under a mutex and derives the store's flag from that count within the
 * same lock, so two searches overlapping cannot leave them disagreeing.
 */
#include "search/search_lock.h"

#include <mutex>

#include "store/search_running.h"

namespace orvane::search {

core::TicketLock SEARCH_LOCK;

namespace {
std::mutex g_running_mutex;
int g_running = 0;  // guarded by g_running_mutex
}  // namespace

RunningSearch::RunningSearch() {
  std::lock_guard lock(g_running_mutex);
  ++g_running;
  store::SEARCH_RUNNING.exchange(true);
}

RunningSearch::~RunningSearch() {
  std::lock_guard lock(g_running_mutex);
  --g_running;
  store::SEARCH_RUNNING.exchange(g_running > 0);
}

}  // namespace orvane::search
