// Large command answers waiting for their page: each is kept under a one-time
// random id until the window it was meant for fetches it over the app's URI
// scheme, or until it has waited too long. A body may still be in the making
// when its id is handed out (a piece being compressed): its fetch then waits
// for it. Bodies are shared, never copied. Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::shell {

// Answers from this size on travel through the store instead of script source.
inline constexpr std::size_t kStoredReplyThreshold = std::size_t{1} << 20;
// How long an answer waits for its fetch.
inline constexpr std::chrono::seconds kStoredReplyLifetime{60};
// The request path of stored answers, followed by the id.
inline constexpr std::string_view kStoredReplyPath = "/__reply/";

// A stored body, made now or later, by one thread, once.
class PendingBody {
 public:
  using Ready = std::function<void(std::shared_ptr<const std::string>)>;
  // Sets the body (null when it could not be made) and hands it to those
  // waiting for it, on this thread.
  void fulfil(std::shared_ptr<const std::string> body);
  // Hands `ready` the body once it is made: at once, on this thread, when it
  // is already; else on the thread that makes it.
  void when_ready(Ready ready);
  bool done() const;
  // The body, when it is made (else null).
  std::shared_ptr<const std::string> body() const;

 private:
  mutable std::mutex mutex_;
  bool done_ = false;
  std::shared_ptr<const std::string> body_;
  std::vector<Ready> waiting_;
};

class ReplyStore {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ReplyStore(Clock::duration lifetime = kStoredReplyLifetime);

  // Keeps `body` for the window `serial`; returns its id (128 random bits as
  // 32 hex digits). Throws std::runtime_error when no random bytes can be had.
  std::string put(std::uint64_t serial, std::shared_ptr<const std::string> body);
  // Keeps a body still to be made for the window `serial`: its id and the
  // place its maker fulfils. Throws as `put`.
  std::pair<std::string, std::shared_ptr<PendingBody>> put_pending(std::uint64_t serial);
  // Hands the body out once: to the same window, before it expired. Null
  // otherwise, or while it is still being made (it is then gone); a body
  // asked for by another window stays for its own.
  std::shared_ptr<const std::string> take(std::string_view id, std::uint64_t serial);
  // As `take`, but a body still being made is handed out too, to be waited for.
  std::shared_ptr<PendingBody> take_pending(std::string_view id, std::uint64_t serial);
  // Drops the bodies that waited past their lifetime (as of `now`).
  std::size_t expire(Clock::time_point now = Clock::now());
  // Drops every body kept for a window (it closed).
  void drop_window(std::uint64_t serial);
  std::size_t size() const;
  Clock::duration lifetime() const { return lifetime_; }

 private:
  std::string keep(std::uint64_t serial, std::shared_ptr<PendingBody> body);

  struct Entry {
    std::uint64_t serial;
    std::shared_ptr<PendingBody> body;
    Clock::time_point deadline;
  };
  const Clock::duration lifetime_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// A random id of `bytes` bytes from OpenSSL's generator, as lower-case hex.
std::string random_hex_id(std::size_t bytes = 16);

}  // namespace orvane::shell
