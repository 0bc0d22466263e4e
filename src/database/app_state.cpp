/*
 * Connects SQLite sources, counts their records and derives paths and names from their URLs.
 * Database::open ties these together: it connects, stores the pool and URL, then counts through
 * the new pool to size the record storage. The URL helpers work on text alone and need no open
 * source, while the cancel watcher polls two flags until one ends the wait.
 */
#include "database/app_state.h"

#include <fmt/format.h>

#include <thread>

#include "core/log.h"
#include "core/path_form.h"

namespace orvane::database {

DbPool connect_database(std::string_view url, SqliteAccess access) {
  if (!url.starts_with("sqlite://")) throw config_error("Unsupported database URL");
  return SqlitePool::open_url(url, access);
}

// Unlike url_path, this does not stop at a second "://", so a path containing one comes back
// whole.
std::optional<std::string> sqlite_url_path(std::string_view url) {
  constexpr std::string_view kScheme = "sqlite://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  return core::path_form::to_path(url.substr(kScheme.size()));
}

std::int64_t fetch_database_size(const Database& db) {
  if (!db.pool) throw config_error("No database connection available");
  core::log::debug(kLogTarget, "Fetching database size");
  core::log::debug(kLogTarget, "Attempting to fetch database size...");
  core::log::debug(kLogTarget, "Executing count query on table: {}", kRecordTable);
  auto conn = db.pool->acquire();
  Statement st(conn.get(), fmt::format("SELECT COUNT(*) FROM {}", kRecordTable));
  std::int64_t count = 0;
  if (st.step()) count = st.column_int64(0);
  core::log::debug(kLogTarget, "Database size fetched successfully: {} records", count);
  return count;
}

void Database::open(std::string_view new_url, bool compare, SqliteAccess access) {
  // Connects into a local first: if this throws, no member has changed yet.
  DbPool new_pool = connect_database(new_url, access);
  core::log::debug(kLogTarget, "Database connection established");
  pool = std::move(new_pool);
  url = std::string(new_url);
  std::int64_t count = 0;
  try {
    count = fetch_database_size(*this);
  } catch (const std::exception&) {
    count = 0;
  }
  size = count > 0 ? static_cast<std::uint64_t>(count) : 0;
  records.clear();
  records.reserve(static_cast<std::size_t>(size));
  is_compare = compare;
}

std::shared_ptr<SqlitePool> Database::sqlite_pool() const {
  if (!pool) throw config_error("Database is not a SQLite pool");
  return pool;
}

namespace {

// The part of the URL after its scheme, as the page holds it.
std::optional<std::string_view> url_rest(std::string_view url) {
  auto first = url.find("://");
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(first + 3);
  auto second = rest.find("://");
  if (second != std::string_view::npos) rest = rest.substr(0, second);
  return rest;
}

}  // namespace

std::optional<std::string> url_path(std::string_view url) {
  auto rest = url_rest(url);
  if (!rest) return std::nullopt;
  return core::path_form::to_path(*rest);
}

std::optional<std::string> database_display_name(std::string_view url) {
  if (url.starts_with(kFolderSearchPrefix)) return std::string("File System Search");
  auto rest = url_rest(core::path_form::readable(url));
  if (!rest) return std::nullopt;
  std::string_view name = *rest;
  // From "/data/Foley.sqlite" this keeps "Foley.sqlite", and the next step leaves "Foley"; a name
  // without a slash is taken whole.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.ends_with(".sqlite")) name.remove_suffix(7);
  return std::string(name);
}

bool watch_cancel_flag(const CancelFlag& flag, const std::atomic<bool>& done) {
  for (;;) {
    // The cancel flag is tested before `done`, so when both are set the wait reports a cancel.
    // With an empty flag only `done` can end the loop.
    if (flag && flag->load()) return true;
    if (done.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace orvane::database
