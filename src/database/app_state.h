// The application state: the one open Soundminer source (a database file
// reached through an SQLite pool, or the folder-search source) and the
// snapshot of the last search, behind a one-holder lock. Also the small
// services other parts use on a source: connecting a URL, counting its
// records, its path and display name, and the cancel-flag watcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/file_record.h"
#include "database/sqlite_pool.h"

namespace orvane::search {
struct LastSearch;
}

namespace orvane::database {

inline constexpr std::string_view kRecordTable = "justinmetadata";
inline constexpr std::string_view kNoSourceName = "Select Database";
inline constexpr std::string_view kFolderSearchPrefix = "Folder Search";
inline constexpr std::string_view kLogTarget = "orvan_lib::database";

// An SQLite pool, or none (nothing open, or the folder-search source).
using DbPool = std::shared_ptr<SqlitePool>;

struct Database {
  DbPool pool;
  std::string url;  // "sqlite://PATH", a text beginning "Folder Search", or empty
  records::RecordGroups records;
  CancelFlag cancel = new_cancel_flag();
  std::uint64_t size = 0;  // record count taken at open
  bool is_compare = false;

  // Opens `url` into this Database (normally an empty one): new pool, URL,
  // count, empty records with room for the count. The cancel flag is kept.
  // Throws DbError and leaves the Database unchanged on a failed connection.
  // Reading is the default; only record processing and metadata replace
  // open for writing.
  void open(std::string_view url, bool is_compare, SqliteAccess access = SqliteAccess::read);
  // The SQLite pool, or the configuration error "Database is not a SQLite pool".
  std::shared_ptr<SqlitePool> sqlite_pool() const;
  bool is_folder_search() const { return url.starts_with(kFolderSearchPrefix); }
};

struct AppState {
  Database db;
  std::shared_ptr<const search::LastSearch> last_search;
};

// The managed application state: the state behind a mutex with one holder at
// a time (commands run on worker threads, so a blocking lock is fine).
class SharedAppState {
 public:
  class Guard {
   public:
    Guard(std::unique_lock<std::timed_mutex> lock, AppState& state)
        : lock_(std::move(lock)), state_(&state) {}
    AppState* operator->() const { return state_; }
    AppState& operator*() const { return *state_; }

   private:
    std::unique_lock<std::timed_mutex> lock_;
    AppState* state_;
  };

  Guard lock() { return Guard(std::unique_lock(mutex_), state_); }
  std::optional<Guard> try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock_for(wait)) return std::nullopt;
    return Guard(std::move(lock), state_);
  }

 private:
  std::timed_mutex mutex_;
  AppState state_;
};

inline SharedAppState::Guard lock_app_state(SharedAppState& s) { return s.lock(); }

// "sqlite://..." gives an SQLite pool; anything else the configuration error
// "Unsupported database URL".
// Reading connections unless `access` asks for writing.
DbPool connect_database(std::string_view url, SqliteAccess access = SqliteAccess::read);
// The file path of a "sqlite://" URL, everything after the scheme as it is;
// none for another URL.
std::optional<std::string> sqlite_url_path(std::string_view url);
// SELECT COUNT(*) of the record table; throws DbError.
std::int64_t fetch_database_size(const Database& db);
// The text between the first "://" and the next one (or the end); none
// without "://".
std::optional<std::string> url_path(std::string_view url);
// "File System Search" for the folder search, else the last component of
// the URL's path without a final ".sqlite"; none when the URL has no path.
std::optional<std::string> database_display_name(std::string_view url);

// Waits until the flag is true (checked at once, then every 100 ms) or until
// `done` is true; returns true when the flag ended the wait.
bool watch_cancel_flag(const CancelFlag& flag, const std::atomic<bool>& done);

}  // namespace orvane::database
