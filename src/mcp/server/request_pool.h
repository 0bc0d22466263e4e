// Threads for the assistant's requests: each runs one request at a time and
// then waits a while for the next, so a steady stream of calls is served by
// threads that are already running instead of a new thread per call. A job
// never waits for a busy thread (a new one starts when none is idle), so a
// slow tool call cannot hold up a quick one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace orvane::mcp {

class RequestPool {
 public:
  // `linger`: how long an idle thread waits for another job before it ends.
  explicit RequestPool(std::chrono::milliseconds linger) : linger_(linger) {}
  // Waits for every running job to finish and every thread to end.
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // Runs `job` on an idle thread, or on a new one when none is idle. An
  // exception a job throws ends that job only.
  void run(std::function<void()> job);

  // Threads waiting for a job right now.
  std::size_t idle() const;

 private:
  void work(std::function<void()> job);

  const std::chrono::milliseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::condition_variable ended_;
  std::size_t waiting_ = 0;
  std::size_t threads_ = 0;
  bool closing_ = false;
};

// The pool the loopback server's requests run on. It lives as long as the
// process: a request may still be running when its connection has ended.
RequestPool& request_pool();

}  // namespace orvane::mcp
