#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "mcp/server/request_pool.h"

namespace orvane::mcp {
namespace {

using namespace std::chrono_literals;

// Waits until `done` holds, at most `limit`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(RequestPool, CallsOneAfterAnotherShareOneThread) {
  RequestPool pool(10s);
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    std::promise<std::thread::id> ran;
    auto seen = ran.get_future();
    pool.run([&ran] { ran.set_value(std::this_thread::get_id()); });
    threads.insert(seen.get());
    // The thread counts itself idle just after the job's end.
    ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(RequestPool, ABusyThreadHoldsUpNoOtherJob) {
  RequestPool pool(10s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  // Three jobs that wait, started one after another while a thread is idle.
  pool.run([] {});
  ASSERT_TRUE(eventually([&] { return pool.idle() == 1; }));
  for (int i = 0; i < 3; ++i)
    pool.run([released, &finished] {
      released.wait();
      ++finished;
    });
  std::promise<void> quick;
  auto quick_done = quick.get_future();
  pool.run([&quick] { quick.set_value(); });
  EXPECT_EQ(quick_done.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(finished.load(), 0);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished.load() == 3; }));
}

TEST(RequestPool, AJobLetsGoOfWhatItHoldsWhenItEnds) {
  // A connection's writer ends when no request holds its outbox any more: a
  // thread that waits for its next job must not keep the last one alive.
  RequestPool pool(10s);
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  pool.run([held = std::move(held)] {});
  EXPECT_TRUE(eventually([&] { return watch.expired() && pool.idle() == 1; }));
}

TEST(RequestPool, AFailingJobEndsOnlyItself) {
  RequestPool pool(10s);
  pool.run([] { throw std::runtime_error("boom"); });
  pool.run([] { throw 7; });
  std::promise<void> ran;
  auto done = ran.get_future();
  pool.run([&ran] { ran.set_value(); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(RequestPool, IdleThreadsEndAfterTheirWait) {
  RequestPool pool(50ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 4; ++i) pool.run([released] { released.wait(); });
  release.set_value();
  EXPECT_TRUE(eventually([&] { return pool.idle() == 0; }));
  // And a later job still runs, on a new thread.
  std::promise<void> ran;
  auto done = ran.get_future();
  pool.run([&ran] { ran.set_value(); });
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST(RequestPool, EndingThePoolWaitsForItsJobs) {
  std::atomic<bool> finished{false};
  {
    RequestPool pool(10s);
    pool.run([&finished] {
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace orvane::mcp
