/*
 * Shares one open store between threads and reopens it when it is closed or its folder has gone.
 * Readers copy the pool pointer or the path under a shared lock and work on the copy, while
 * `replace` swaps the value under an exclusive one. A copy keeps the pool object alive after a
 * swap, but once that pool is closed its acquire throws.
 */
#include "store/orvan_state.h"

#include <fmt/format.h>

#include <mutex>

#include "store/path_key.h"
#include "core/log.h"
#include "store/location.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr const char* kTarget = "orvan_lib::orvan_db";
}

std::shared_ptr<Pool> OrvanState::pool() const {
  std::shared_lock lock(mutex_);
  return open_ ? open_->pool : nullptr;
}

std::optional<fs::path> OrvanState::path() const {
  std::shared_lock lock(mutex_);
  if (!open_) return std::nullopt;
  return open_->path;
}

std::optional<OpenOrvan> OrvanState::replace(std::optional<OpenOrvan> next) {
  std::unique_lock lock(mutex_);
  std::swap(open_, next);
  return next;
}

std::shared_ptr<OrvanState> orvan_state(const core::AppHandle& app) { return app.state().try_get<OrvanState>(); }

void manage_orvan_state(const core::AppHandle& app, std::optional<OpenOrvan> open) {
  app.state().manage<OrvanState>(std::make_shared<OrvanState>(std::move(open)));
}

std::shared_ptr<Pool> orvan_pool(const core::AppHandle& app) {
  auto state = orvan_state(app);
  return state ? state->pool() : nullptr;
}

std::optional<fs::path> orvan_open_path(const core::AppHandle& app) {
  auto state = orvan_state(app);
  return state ? state->path() : std::nullopt;
}

void close_store(const std::optional<OpenOrvan>& taken, bool checkpoint) {
  if (!taken || !taken->pool) return;
  if (checkpoint) {
    try {
      // This connection is local to the try block and so is back in the pool before the close
      // below, which waits for lent ones.
      auto conn = taken->pool->acquire();
      conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const std::exception&) {
    }
  }
  taken->pool->close();
}

std::optional<std::string> ensure_orvan_open(const core::AppHandle& app) {
  auto state = orvan_state(app);
  if (!state) return std::string("Saved audio data unavailable: the saved audio data state is not set up");
  // A running transfer blocks only the reopening; a store that is still open passes on to the
  // checks below.
  if (TRANSFER_RUNNING.load() && !state->pool())
    return std::string("Saved audio data is being imported or exported");
  if (auto path = state->path()) {
    std::error_code ec;
    fs::path parent = path->parent_path();
    // The store leaves the state before it is closed, so new callers find nothing rather than a
    // closed pool. No checkpoint is asked for, as the file's folder is gone.
    if (parent.empty() || !fs::is_directory(parent, ec)) close_store(state->replace(std::nullopt));
  }
  if (state->pool()) return std::nullopt;
  try {
    OpenOrvan opened = open_orvan();
    core::log::info(kTarget, "orvan.sqlite: {}", store::display_text(opened.path));
    state->replace(std::move(opened));  // a value put in meanwhile is dropped
    return std::nullopt;
  } catch (const std::exception& e) {
    core::log::warn(kTarget, "orvan.sqlite unavailable: {}", e.what());
    // A problem with the folder itself is told in place of the exception's text.
    if (auto problem = folder_problem(orvan_folder())) return problem;
    return fmt::format("Saved audio data unavailable: {}", e.what());
  }
}

StartupOpen open_at_startup() {
  StartupOpen out;
  try {
    OpenOrvan opened = open_orvan();
    try {
      // `open` is filled only after this query succeeds, so a result never carries both a store
      // and an error.
      out.schema = open_store_schema(opened);
    } catch (const std::exception&) {
      opened.pool->close();  // a failed schema query fails the whole start
      throw;
    }
    out.open = std::move(opened);
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

std::optional<OpenOrvan> startup_open() {
  StartupOpen r = open_at_startup();
  if (r.open)
    core::log::info(kTarget, "orvan.sqlite: {} (schema {})", store::display_text(r.open->path), r.schema);
  else
    core::log::error(kTarget, "orvan.sqlite unavailable: {}", r.error);
  // The move is spelled out because a returned member, unlike a local variable, would be copied.
  return std::move(r.open);
}

}  // namespace orvane::store
