// A first-come, first-served lock guarding no data: whoever asks first gets
// it next. Its guard may be handed to another thread and releases the lock
// when it goes. The layers that need one declare their own (the search lock
// is search/search_lock.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::core {

class TicketLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(TicketLock* lock) : lock_(lock) {}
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
    TicketLock* lock_ = nullptr;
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

}  // namespace orvane::core
