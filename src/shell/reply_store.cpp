/*
 * Keeps answer bodies in a map from random id to window serial, body and deadline, under one
 * mutex, while each body guards its own state with another. A body is either finished before it is
 * stored or stored first and fulfilled later, which runs the callbacks queued on it. No timer runs
 * here: an expired entry stays until expire, drop_window or a take by its own window removes it.
 */
#include "shell/reply_store.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace orvane::shell {

std::string random_hex_id(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random bytes for an answer id");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // High four bits first: byte 0x3f gives "3f".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

void PendingBody::fulfil(std::shared_ptr<const std::string> body) {
  std::vector<Ready> waiting;
  {
    std::lock_guard lock(mutex_);
    // The first result stands, even a null one; a later call changes nothing.
    if (done_) return;
    done_ = true;
    body_ = body;
    waiting.swap(waiting_);
  }
  // Run outside the lock, so a callback may call this object again without deadlock.
  for (auto& ready : waiting) ready(body);
}

void PendingBody::when_ready(Ready ready) {
  std::shared_ptr<const std::string> body;
  {
    // Testing done_ and queueing under one lock means fulfil either finds the callback in the list
    // or has already set the body.
    std::lock_guard lock(mutex_);
    if (!done_) {
      waiting_.push_back(std::move(ready));
      return;
    }
    body = body_;
  }
  ready(std::move(body));
}

bool PendingBody::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

std::shared_ptr<const std::string> PendingBody::body() const {
  std::lock_guard lock(mutex_);
  return body_;
}

ReplyStore::ReplyStore(Clock::duration lifetime) : lifetime_(lifetime) {}

std::string ReplyStore::keep(std::uint64_t serial, std::shared_ptr<PendingBody> body) {
  std::string id = random_hex_id();
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{serial, std::move(body), Clock::now() + lifetime_};
  return id;
}

std::string ReplyStore::put(std::uint64_t serial, std::shared_ptr<const std::string> body) {
  auto made = std::make_shared<PendingBody>();
  made->fulfil(std::move(body));
  return keep(serial, std::move(made));
}

std::pair<std::string, std::shared_ptr<PendingBody>> ReplyStore::put_pending(std::uint64_t serial) {
  auto pending = std::make_shared<PendingBody>();
  return {keep(serial, pending), pending};
}

std::shared_ptr<PendingBody> ReplyStore::take_pending(std::string_view id, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end() || it->second.serial != serial) return nullptr;
  std::shared_ptr<PendingBody> body;
  // At the exact deadline the body already counts as expired, as in expire; the id is used up
  // either way.
  if (Clock::now() < it->second.deadline) body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

std::shared_ptr<const std::string> ReplyStore::take(std::string_view id, std::uint64_t serial) {
  auto pending = take_pending(id, serial);
  // Null covers an unknown, expired, unfinished or failed body alike.
  return pending ? pending->body() : nullptr;
}

std::size_t ReplyStore::expire(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [now](const auto& e) { return e.second.deadline <= now; });
}

void ReplyStore::drop_window(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [serial](const auto& e) { return e.second.serial == serial; });
}

std::size_t ReplyStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvane::shell
