/*
 * Shrinks the store in small vacuum steps from an endless loop on a detached thread. Each step
 * tests the two shared busy flags again and takes the pool and a connection anew, so a search, a
 * transfer or a closed store ends the pass between steps. A pass that freed pages also tries to
 * truncate the write-ahead log.
 */
#include "store/maintenance.h"

#include <thread>

#include "core/log.h"
#include "store/search_running.h"
#include "store/orvan_state.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr std::uint64_t kPagesPerStep = 1024;

bool store_busy() { return SEARCH_RUNNING.load() || TRANSFER_RUNNING.load(); }
}  // namespace

std::uint64_t run_maintenance_pass(const core::AppHandle& app, std::chrono::milliseconds step_pause) {
  std::uint64_t given_back = 0;
  for (;;) {
    if (store_busy()) break;
    {
      auto pool = orvan_pool(app);
      if (!pool) break;
      try {
        auto conn = pool->acquire();
        // Mode 2 is incremental. In other modes the vacuum below would free nothing and the loop
        // would not run out of free pages.
        if (conn->query_int("PRAGMA auto_vacuum").value_or(0) != 2) break;
        std::int64_t free_pages = conn->query_int("PRAGMA freelist_count").value_or(0);
        if (free_pages <= 0) break;
        conn->exec(fmt::format("PRAGMA incremental_vacuum({})", kPagesPerStep));
        // With 2500 free pages the steps add 1024, 1024 and 452.
        given_back += std::min<std::uint64_t>(static_cast<std::uint64_t>(free_pages), kPagesPerStep);
      } catch (const std::exception&) {
        break;
      }
    }  // the connection and the pool are let go before the pause
    std::this_thread::sleep_for(step_pause);
  }
  if (given_back > 0) {
    if (auto pool = orvan_pool(app)) {
      try {
        auto conn = pool->acquire();
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (const std::exception&) {
      }
    }
    core::log::info("orvan_lib::orvan_db", "Saved audio data: gave back {} unused pages", given_back);
  }
  return given_back;
}

void run_orvan_maintenance(core::AppHandle app) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(20));
    try {
      run_maintenance_pass(app);
    } catch (...) {
      // A pass never takes the task down.
    }
  }
}

void start_orvan_maintenance(const core::AppHandle& app) {
  // The lambda copies app because the thread outlives the caller's reference.
  std::thread([app] { run_orvan_maintenance(app); }).detach();
}

}  // namespace orvane::store
