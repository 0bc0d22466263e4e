/*
 * Grants the lock by number: a caller draws next_ticket_ and holds the lock once serving_ reaches
 * that number, so equal counters mean it is free.
 */
#include "core/ticket_lock.h"

namespace orvane::core {

void TicketLock::Guard::release() {
  if (lock_) {
    lock_->unlock();
    lock_ = nullptr;
  }
}

TicketLock::Guard TicketLock::try_acquire() {
  std::lock_guard lock(mutex_);
  if (next_ticket_ != serving_) return Guard();
  ++next_ticket_;
  return Guard(this);
}

TicketLock::Guard TicketLock::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(this);
}

bool TicketLock::locked() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ != serving_;
}

void TicketLock::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  // Wakes all waiters, since notify_one could pick a thread whose ticket is not up yet.
  cv_.notify_all();
}

}  // namespace orvane::core
