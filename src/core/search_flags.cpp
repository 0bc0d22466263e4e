/*
 * Serves a process-wide lock in ticket order and keeps SEARCH_RUNNING raised while the count of
 * running searches is above zero.
 */
#include "core/search_flags.h"

namespace orvane::search {

std::atomic<bool> SEARCH_RUNNING{false};
SearchLock SEARCH_LOCK;

namespace {
std::mutex g_running_mutex;
int g_running = 0;  // guarded by g_running_mutex
}  // namespace

void SearchLock::Guard::release() {
  if (lock_) {
    lock_->unlock();
    lock_ = nullptr;
  }
}

SearchLock::Guard SearchLock::try_acquire() {
  std::lock_guard lock(mutex_);
  if (next_ticket_ != serving_) return Guard();
  ++next_ticket_;
  return Guard(this);
}

SearchLock::Guard SearchLock::acquire() {
  std::unique_lock lock(mutex_);
  // With serving_ at 3 and next_ticket_ at 5, the caller draws ticket 5 and sleeps until two
  // releases bring serving_ to 5.
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(this);
}

bool SearchLock::locked() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ != serving_;
}

void SearchLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  cv_.notify_all();
}

RunningSearch::RunningSearch() {
  std::lock_guard lock(g_running_mutex);
  ++g_running;
  SEARCH_RUNNING.exchange(true);
}

RunningSearch::~RunningSearch() {
  std::lock_guard lock(g_running_mutex);
  --g_running;
  // Storing under the counter's mutex keeps flag and count in step: of two searches, the first to
  // end leaves 1 and the flag true.
  SEARCH_RUNNING.exchange(g_running > 0);
}

}  // namespace orvane::search
