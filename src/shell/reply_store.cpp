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
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

ReplyStore::ReplyStore(Clock::duration lifetime) : lifetime_(lifetime) {}

std::string ReplyStore::put(std::uint64_t serial, std::shared_ptr<const std::string> body) {
  std::string id = random_hex_id();
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{serial, std::move(body), Clock::now() + lifetime_};
  return id;
}

std::shared_ptr<const std::string> ReplyStore::take(std::string_view id, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(id));
  if (it == entries_.end() || it->second.serial != serial) return nullptr;
  std::shared_ptr<const std::string> body;
  if (Clock::now() < it->second.deadline) body = std::move(it->second.body);
  entries_.erase(it);
  return body;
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
