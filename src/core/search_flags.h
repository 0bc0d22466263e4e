// The process-wide search lock and flags: one search runs at a time, a newer
// one queues behind it (first come, first served), `SEARCH_RUNNING` tells the
// saved-audio-data store that a search is working, and `CANCEL_REQUESTED`
// records that the user asked to stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvane::search {

// Set while a search does its work; the store's transfers, move, clearing and
// maintenance stay away from the store meanwhile.
extern std::atomic<bool> SEARCH_RUNNING;
// Raised by `cancel_search`; long runs that stop between items read it (the
// removal of version 1.x data, the assistant's cancel tool).
inline std::atomic<bool> CANCEL_REQUESTED{false};

// A first-come, first-served lock guarding no data. Its guard may be handed to
// another thread and releases the lock when it goes.
class SearchLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(SearchLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = o.lock_;
        o.lock_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    bool owns() const { return lock_ != nullptr; }

   private:
    SearchLock* lock_ = nullptr;
  };

  // The lock at once, or an empty guard when it is taken or others queue.
  Guard try_acquire();
  // Waits in line for the lock, without a time limit.
  Guard acquire();
  bool locked() const;

 private:
  void unlock();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
};

extern SearchLock SEARCH_LOCK;

// Keeps SEARCH_RUNNING true while at least one search counts itself running,
// so the end of an older search never clears the flag of a newer one.
class RunningSearch {
 public:
  RunningSearch();
  ~RunningSearch();
  RunningSearch(const RunningSearch&) = delete;
  RunningSearch& operator=(const RunningSearch&) = delete;
};

}  // namespace orvane::search
