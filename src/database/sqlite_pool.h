// Access to SQLite database files: the `sqlite://` URL reading, a small pool
// of connections (never creating a database unless the URL asks for it,
// waiting on a busy file, foreign keys on), prepared statements with typed
// column access, and the errors the front end sees as text.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::database {

// An error of the database access layer; what() is the text shown to the user.
class DbError : public std::runtime_error {
 public:
  explicit DbError(std::string text, int code = 0) : std::runtime_error(std::move(text)), code_(code) {}
  int code() const { return code_; }  // SQLite's extended result code, 0 for our own errors

 private:
  int code_;
};

// "error with configuration: {message}"
DbError config_error(std::string_view message);
// "error returned from database: (code: {code}) {message}"
DbError sqlite_error(int code, std::string_view message);
DbError sqlite_error(sqlite3* db, int code);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

struct SqliteOptions {
  std::string path;  // the file path as given; ":memory:" for memory
  int open_flags = SQLITE_OPEN_READWRITE;
  bool in_memory = false;
  bool immutable = false;
  std::optional<std::string> vfs;
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  int busy_timeout_ms = 5000;
  // Reading connections first undo a write that a program left unfinished
  // when it stopped (a hot journal), as SQLite does for a writer; without
  // it they refuse such a file. Set for the catalogues the user opens.
  bool undo_unfinished_write = false;
};

// How a database file is opened: reading never changes the file (no
// checkpoint on close, no rollback of a hot journal); only the work that
// changes records opens it for writing.
enum class SqliteAccess { read, write };

// Reads "sqlite://PATH": the path is everything after the scheme, taken as
// it is (no query part, no percent-escapes). "sqlite://:memory:" is a private
// in-memory database. A catalogue opened by its URL is one the user chose:
// its reading connections undo an unfinished write.
SqliteOptions parse_sqlite_url(std::string_view url, SqliteAccess access = SqliteAccess::read);
// The "file:" URI SQLite opens for the options (path percent-encoded).
std::string sqlite_open_uri(const SqliteOptions& options);

class SqlitePool;

// A connection taken from a pool; it goes back when this handle goes.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<SqlitePool> pool, sqlite3* db,
                   std::chrono::steady_clock::time_point created);
  ~PooledConnection();
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  sqlite3* get() const { return db_; }
  // Interrupts any statement of this connection once the flag is true
  // (checked every 1000 virtual-machine steps). Cleared when the connection
  // goes back to the pool.
  void watch_cancel(CancelFlag flag);
  // Runs statements without parameters or results.
  void execute(std::string_view sql);

 private:
  void release();
  std::shared_ptr<SqlitePool> pool_;
  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point created_{};
  CancelFlag cancel_;
};

class SqlitePool : public std::enable_shared_from_this<SqlitePool> {
 public:
  // Opens the first connection at once, so a file that cannot be opened
  // fails here.
  static std::shared_ptr<SqlitePool> open(const SqliteOptions& options);
  static std::shared_ptr<SqlitePool> open_url(std::string_view url, SqliteAccess access = SqliteAccess::read);
  ~SqlitePool();

  PooledConnection acquire();
  // A connection at once, when one is idle or another may be opened; none
  // otherwise (or when opening one fails).
  std::optional<PooledConnection> try_acquire();
  // Closes the idle connections and refuses new ones; connections in use
  // close when they come back.
  void close();
  const SqliteOptions& options() const { return options_; }

 private:
  explicit SqlitePool(SqliteOptions options);
  friend class PooledConnection;
  struct Idle {
    sqlite3* db;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point returned;
  };
  sqlite3* connect();
  // With the lock held: the last idle connection, taken.
  PooledConnection take_idle();
  // With the lock held and room for one more: opens it without the lock;
  // what fails to open is not counted.
  PooledConnection open_another(std::unique_lock<std::mutex>& lock);
  void give_back(sqlite3* db, std::chrono::steady_clock::time_point created);

  SqliteOptions options_;
  std::string uri_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<Idle> idle_;
  std::size_t open_count_ = 0;
  bool closed_ = false;
};

// A prepared statement on one connection.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int index, std::string_view text);  // 1-based
  void bind_int64(int index, std::int64_t value);
  void bind_null(int index);
  // Advances to the next row; false when done. Throws DbError on failure.
  bool step();
  void reset();

  int column_count() const { return sqlite3_column_count(stmt_); }
  std::string_view column_name(int i) const;
  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  std::string_view column_text(int i) const;  // valid until the next step
  std::int64_t column_int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  double column_double(int i) const { return sqlite3_column_double(stmt_, i); }
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// A value of one cell, kept with its storage class.
struct SqlValue {
  int type = SQLITE_NULL;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // text or blob bytes
};
SqlValue read_value(const Statement& st, int column);

// Quotes a name as an SQL identifier ("name", inner quotes doubled).
std::string quote_identifier(std::string_view name);

}  // namespace orvane::database
