#include "mcp/server/request_pool.h"

#include <exception>
#include <thread>

#include "core/log.h"

namespace orvane::mcp {

namespace {
constexpr std::string_view kTarget = "orvan_lib::mcp";

void run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    core::log::error(kTarget, "MCP: a request failed: {}", e.what());
  } catch (...) {
    core::log::error(kTarget, "MCP: a request failed");
  }
}
}  // namespace

void RequestPool::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Every queued job has a waiting thread of its own; one more job needs
    // one more waiting thread, else a new thread.
    if (waiting_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return;
    }
    ++threads_;
  }
  try {
    std::thread([this, first = std::move(job)]() mutable { work(std::move(first)); }).detach();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (--threads_ == 0) ended_.notify_all();
    throw;
  }
}

RequestPool::~RequestPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  ready_.notify_all();
  ended_.wait(lock, [&] { return threads_ == 0; });
}

std::size_t RequestPool::idle() const {
  std::lock_guard lock(mutex_);
  return waiting_ > jobs_.size() ? waiting_ - jobs_.size() : 0;
}

void RequestPool::work(std::function<void()> job) {
  while (true) {
    run_guarded(job);
    job = nullptr;  // what the job held goes now, not when the next one comes
    std::unique_lock lock(mutex_);
    ++waiting_;
    bool got = ready_.wait_for(lock, linger_, [&] { return !jobs_.empty() || closing_; }) && !jobs_.empty();
    --waiting_;
    if (!got) {
      if (--threads_ == 0) ended_.notify_all();
      return;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
}

RequestPool& request_pool() {
  // Never destroyed: its threads may outlive every other static.
  static RequestPool* pool = new RequestPool(std::chrono::seconds(30));
  return *pool;
}

}  // namespace orvane::mcp
