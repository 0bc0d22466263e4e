/*
 * Opens SQLite databases and lends their connections out through a bounded pool. A URL becomes
 * options, the options become an open URI, and the pool opens one connection at once and more on
 * demand. A loan is a movable handle that cleans its connection and gives it back when destroyed;
 * statements borrow the raw connection and must not outlive the loan. The idle list, the count of
 * open connections and the closed flag share one mutex, which is released while a connection is
 * being opened on demand. SQLite failures are thrown as DbError, read from the connection before
 * it is closed.
 */
#include "database/sqlite_pool.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include "core/log.h"
#include "core/path_form.h"

namespace orvane::database {

DbError config_error(std::string_view message) {
  return DbError(fmt::format("error with configuration: {}", message));
}

DbError sqlite_error(int code, std::string_view message) {
  return DbError(fmt::format("error returned from database: (code: {}) {}", code, message), code);
}

// Prefers the connection's extended code and falls back to `code` when that is 0. The message
// belongs to the connection, so this must run before the connection is closed or used again.
// Without a connection, only the generic text for the code is available.
DbError sqlite_error(sqlite3* db, int code) {
  if (!db) return sqlite_error(code, sqlite3_errstr(code));
  int ext = sqlite3_extended_errcode(db);
  return sqlite_error(ext ? ext : code, sqlite3_errmsg(db));
}

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace {

// Keeps a path literal inside a "file:" URI: "a b?.db" becomes "a%20b%3F.db", so "?" can't start
// the query part. Slashes stay, as they separate folders. The bytes are read as unsigned because a
// negative char would index outside the hex digits.
std::string percent_encode_path(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A non-zero answer makes SQLite stop the running statement with SQLITE_INTERRUPT. Relaxed order
// is enough, since the flag guards no other data.
int cancel_progress_handler(void* arg) {
  auto* flag = static_cast<std::atomic<bool>*>(arg);
  return flag->load(std::memory_order_relaxed) ? 1 : 0;
}

// A rollback journal with content beside the file: a write was under way,
// or a writer stopped part-way and left it for the next opener to undo.
bool journal_beside(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

// A path as it is shown and logged.
std::string shown_path(const std::string& path) {
  const std::string text = core::path_form::to_text(path);
  return std::string(core::path_form::readable(text));
}

// "/a/b.db" gives "/a", "/b.db" gives "/" and a bare "b.db" gives ".".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

DbError unrestorable(const std::string& path, int code, std::string_view cause) {
  const std::string shown = shown_path(path);
  // The low byte of an extended code is its primary code: SQLITE_BUSY_RECOVERY, 261, masks to 5,
  // SQLITE_BUSY. Comparing the whole code would miss such variants.
  if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
    return DbError(fmt::format("{} was left half-changed by a program that stopped while writing it, and another "
                               "program has it open, so Orvane can't put it back as it was ({}). Quit the other "
                               "programs that use it (Soundminer among them), then open it again.",
                               shown, cause),
                   code);
  return DbError(fmt::format("{} was left half-changed by a program that stopped while writing it, and Orvane can't put "
                             "it back as it was, because it can't write to the file or its folder ({}). Give your "
                             "user permission to write to {} and to the folder {}, then open it again.",
                             shown, cause, shown, shown_path(folder_of(path))),
                 code);
}

// Undoes an unfinished write left in a hot journal, as SQLite does when a
// writer opens the file: a reading connection cannot, and would answer every
// read with "attempt to write a readonly database". The write access is
// taken only for that: SQLite rolls back only while no other connection
// holds the file (waiting up to the busy time for one), and the file is
// read-only again as soon as it is done. A journal that is not hot (a
// writer still at work) is left alone.
void restore_unfinished_write(const SqliteOptions& o, const std::string& uri) {
  if (!journal_beside(o.path)) return;
  const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const char* vfs = o.vfs ? o.vfs->c_str() : nullptr;
  {
    // Probe with a read-only connection first, so that write access is asked for only when SQLite
    // itself reports a hot journal. Opening alone doesn't look for one; reading the schema table
    // does.
    sqlite3* reader = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &reader, SQLITE_OPEN_READONLY | flags, vfs);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(reader, 1);
      sqlite3_busy_timeout(reader, o.busy_timeout_ms);
      rc = sqlite3_exec(reader, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) rc = sqlite3_extended_errcode(reader);
    }
    // SQLite usually hands out a connection even when the open fails, so it is closed on either
    // path; closing null does nothing.
    sqlite3_close_v2(reader);
    if (rc != SQLITE_READONLY_ROLLBACK) return;  // nothing to undo, or an error the real open reports
  }
  sqlite3* writer = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &writer, SQLITE_OPEN_READWRITE | flags, vfs);
  std::string cause;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(writer, 1);
    sqlite3_busy_timeout(writer, o.busy_timeout_ms);
    sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // SQLite falls back to read-only when the file can't be opened for writing, and the open still
    // succeeds. Asking here gives a clear cause instead of a failed read.
    if (sqlite3_db_readonly(writer, "main") == 1) {
      rc = SQLITE_READONLY;
      cause = "the file is read-only";
    } else {
      // The same read as the probe, but on a connection that may write: taking the read lock makes
      // SQLite roll the hot journal back first.
      rc = sqlite3_exec(writer, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        rc = sqlite3_extended_errcode(writer);
        // Copied into a string now, because the connection that owns the message is closed before
        // it is used.
        cause = sqlite3_errmsg(writer);
      }
    }
  } else {
    cause = writer ? sqlite3_errmsg(writer) : sqlite3_errstr(rc);
  }
  sqlite3_close_v2(writer);
  if (rc != SQLITE_OK) {
    core::log::warn("orvan_lib::database", "Could not undo the unfinished write left in {}: {}", shown_path(o.path), cause);
    throw unrestorable(o.path, rc, cause);
  }
  core::log::info("orvan_lib::database", "{}: undid a write that a program left unfinished when it stopped",
            shown_path(o.path));
}

}  // namespace

SqliteOptions parse_sqlite_url(std::string_view url, SqliteAccess access) {
  constexpr std::string_view kScheme = "sqlite://";
  // A URL shorter than the scheme gives a shorter prefix, which compares unequal and is refused
  // too.
  if (url.substr(0, kScheme.size()) != kScheme) throw config_error("Unsupported database URL");
  // Everything after the scheme is the file path, byte for byte: a catalogue
  // named "What?.sqlite" or "%41.sqlite" opens the file it names.
  SqliteOptions o;
  // A path that is not UTF-8 comes in its text form (see path_form.h).
  o.path = core::path_form::to_path(url.substr(kScheme.size()));
  if (o.path.empty() && url.size() > kScheme.size()) throw config_error("Unsupported database URL");
  o.open_flags = access == SqliteAccess::write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  o.undo_unfinished_write = true;
  // An in-memory database ignores `access`: it has to be created and filled, so it is opened for
  // writing even when reading was asked for.
  if (o.path == ":memory:") {
    o.in_memory = true;
    o.open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY;
  }
  return o;
}

std::string sqlite_open_uri(const SqliteOptions& o) {
  // This is a plain name, not a URI, and connect() leaves out the URI flag to match.
  if (o.in_memory) return ":memory:";
  // An absolute path goes after an empty authority, so one that begins with
  // "//" is not read as a host name.
  std::string uri = (o.path.starts_with('/') ? "file://" : "file:") + percent_encode_path(o.path);
  // Tells SQLite that nothing changes the file, so it skips locking and change detection. A "?" in
  // the path itself is already encoded as "%3F".
  if (o.immutable) uri += "?immutable=1";
  return uri;
}

// --- pool ---------------------------------------------------------------------

SqlitePool::SqlitePool(SqliteOptions options)
    : options_(std::move(options)), uri_(sqlite_open_uri(options_)) {}

// Needs no lock: a lent connection holds a shared pointer to the pool, so none can be out by now
// and only idle ones are left to close.
SqlitePool::~SqlitePool() {
  for (auto& i : idle_) sqlite3_close_v2(i.db);
}

std::shared_ptr<SqlitePool> SqlitePool::open(const SqliteOptions& options) {
  std::shared_ptr<SqlitePool> pool(new SqlitePool(options));
  // The first connection is opened at once: a missing or unreadable file fails here.
  sqlite3* db = pool->connect();
  // The pool is not shared with anyone yet, so its count and idle list are set without the mutex.
  auto now = std::chrono::steady_clock::now();
  pool->open_count_ = 1;
  pool->idle_.push_back({db, now, now});
  return pool;
}

std::shared_ptr<SqlitePool> SqlitePool::open_url(std::string_view url, SqliteAccess access) {
  return open(parse_sqlite_url(url, access));
}

// Opens and configures one connection, or throws with nothing left open. It reads only the options
// and the URI, which lets open_another() call it without the mutex.
sqlite3* SqlitePool::connect() {
  // Checked for each new connection, not just the first, since a writer may stop part-way while
  // the pool is in use. A writing connection needs no help: SQLite rolls back by itself there.
  if (options_.undo_unfinished_write && !options_.in_memory && !options_.immutable &&
      !(options_.open_flags & SQLITE_OPEN_READWRITE))
    restore_unfinished_write(options_, uri_);
  sqlite3* db = nullptr;
  int flags = options_.open_flags | SQLITE_OPEN_NOMUTEX;
  if (!options_.in_memory) flags |= SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(uri_.c_str(), &db, flags, options_.vfs ? options_.vfs->c_str() : nullptr);
  if (rc != SQLITE_OK) {
    DbError err = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    throw err;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options_.busy_timeout_ms);
  // A reading connection leaves the write-ahead log where it is when it closes.
  if (!(options_.open_flags & SQLITE_OPEN_READWRITE))
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // SQLite keeps this setting per connection, so it is applied to every one opened.
  char* msg = nullptr;
  rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &msg);
  if (msg) sqlite3_free(msg);
  if (rc != SQLITE_OK) {
    DbError err = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    throw err;
  }
  return db;
}

// Tries an idle connection, then a new one below the limit, then waits. The deadline is fixed
// once, so repeated wakeups don't extend the wait.
PooledConnection SqlitePool::acquire() {
  auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    // Drop idle connections past their idle time or lifetime.
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->returned >= options_.idle_timeout || now - it->created >= options_.max_lifetime) {
        sqlite3_close_v2(it->db);
        --open_count_;
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    // Checked on every pass, because close() wakes the waiters and they must fail here rather than
    // open a new connection.
    if (closed_) throw DbError("attempted to acquire a connection on a closed pool");
    if (!idle_.empty()) return take_idle();
    if (open_count_ < options_.max_connections) return open_another(lock);
    // An early or spurious wakeup goes round again, as another caller may already have taken the
    // returned connection.
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline)
      throw DbError("pool timed out while waiting for an open connection");
  }
}

// Like acquire(), but gives none instead of waiting for a loan to come back, and also when opening
// a connection fails. It doesn't drop aged idle connections.
std::optional<PooledConnection> SqlitePool::try_acquire() {
  std::unique_lock lock(mutex_);
  if (closed_) return std::nullopt;
  if (!idle_.empty()) return take_idle();
  if (open_count_ >= options_.max_connections) return std::nullopt;
  try {
    return open_another(lock);
  } catch (...) {
    return std::nullopt;
  }
}

// The caller holds the mutex and has checked that the list isn't empty. The most recently returned
// connection goes first, so surplus ones stay unused and reach their idle time. Its opening time
// goes along, so lending doesn't renew its lifetime.
PooledConnection SqlitePool::take_idle() {
  Idle i = idle_.back();
  idle_.pop_back();
  return PooledConnection(shared_from_this(), i.db, i.created);
}

PooledConnection SqlitePool::open_another(std::unique_lock<std::mutex>& lock) {
  // The place is counted before the mutex is released. With a limit of 4 and 3 open, this caller
  // makes it 4, and another arriving during the slow open sees the pool full.
  ++open_count_;
  lock.unlock();
  try {
    sqlite3* db = connect();
    return PooledConnection(shared_from_this(), db, std::chrono::steady_clock::now());
  } catch (...) {
    // Gives the reserved place back and wakes a waiter, who may now try to open a connection. On
    // success the lock stays released, so callers must return without touching shared state.
    lock.lock();
    --open_count_;
    available_.notify_one();
    throw;
  }
}

void SqlitePool::give_back(sqlite3* db, std::chrono::steady_clock::time_point created) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // A connection lent before close() is closed here on its return, as is one past its lifetime.
  if (closed_ || now - created >= options_.max_lifetime) {
    sqlite3_close_v2(db);
    --open_count_;
  } else {
    idle_.push_back({db, created, now});
  }
  // Needed in both cases: a waiter can use either the idle connection or the freed place.
  available_.notify_one();
}

// Closes only the idle connections; lent ones go on working until they are returned. All waiters
// are woken so that each fails at once instead of at its deadline.
void SqlitePool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& i : idle_) {
    sqlite3_close_v2(i.db);
    --open_count_;
  }
  idle_.clear();
  available_.notify_all();
}

// --- connection ---------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<SqlitePool> pool, sqlite3* db,
                                   std::chrono::steady_clock::time_point created)
    : pool_(std::move(pool)), db_(db), created_(created) {}

PooledConnection::~PooledConnection() { release(); }

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : pool_(std::move(o.pool_)), db_(o.db_), created_(o.created_), cancel_(std::move(o.cancel_)) {
  // A null connection marks the handle as empty, so its destructor gives nothing back. The cancel
  // flag keeps its address when moved, so a registered handler stays valid.
  o.db_ = nullptr;
}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back to its pool before it is overwritten.
    release();
    pool_ = std::move(o.pool_);
    db_ = o.db_;
    created_ = o.created_;
    cancel_ = std::move(o.cancel_);
    o.db_ = nullptr;
  }
  return *this;
}

// Returns the connection in a neutral state; a second call does nothing.
void PooledConnection::release() {
  if (!db_) return;
  if (cancel_) {
    // The handler goes before the flag it points to. Left in place, it would stop the next
    // borrower's statements or read freed memory.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    cancel_.reset();
  }
  // Autocommit is off while a transaction is open. It is rolled back so that its locks and changes
  // don't pass to the next borrower.
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  if (pool_) pool_->give_back(db_, created_);
  else sqlite3_close_v2(db_);
  db_ = nullptr;
  // Comes last, as this may be the final reference and destroy the pool.
  pool_.reset();
}

void PooledConnection::watch_cancel(CancelFlag flag) {
  // The handle keeps the flag alive, because SQLite stores only a raw pointer to it. The handler
  // is asked about every 1000 virtual machine steps; a null flag removes it.
  cancel_ = std::move(flag);
  if (cancel_) sqlite3_progress_handler(db_, 1000, cancel_progress_handler, cancel_.get());
  else sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void PooledConnection::execute(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view doesn't promise. Several statements may
  // be given; they run in order up to the first failure.
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (msg) sqlite3_free(msg);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

// --- statements ---------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    DbError err = sqlite_error(db, rc);
    // The destructor doesn't run when a constructor throws, so the statement is released here.
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw err;
  }
  // Blank or comment-only SQL compiles without error but yields no statement.
  if (!stmt_) throw sqlite_error(SQLITE_MISUSE, "empty statement");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away at once.
  // Indexes start at 1.
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

void Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

void Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

// True means that a row is ready to read, false that the statement has finished.
bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sqlite_error(db_, rc);
}

void Statement::reset() {
  // The result is ignored because it only repeats the error of the last step, which step() has
  // already thrown.
  sqlite3_reset(stmt_);
  // A reset alone keeps the old bindings; cleared, a parameter not bound again reads as NULL.
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? std::string_view(n) : std::string_view{};
}

std::string_view Statement::column_text(int i) const {
  // The text is fetched before its size, since fetching may convert the value and change its
  // length. The view is SQLite's memory and ends with the next step or reset.
  const unsigned char* t = sqlite3_column_text(stmt_, i);
  if (!t) return {};
  return {reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
}

// Fills only the field that matches the stored type. Blob bytes share `text`, so `type` is what
// tells them apart; NULL leaves the fields at their defaults.
SqlValue read_value(const Statement& st, int column) {
  SqlValue v;
  v.type = st.column_type(column);
  switch (v.type) {
    case SQLITE_INTEGER: v.integer = st.column_int64(column); break;
    case SQLITE_FLOAT: v.real = st.column_double(column); break;
    case SQLITE_TEXT: v.text = std::string(st.column_text(column)); break;
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(st.raw(), column);
      int n = sqlite3_column_bytes(st.raw(), column);
      // An empty blob comes back as a null pointer and leaves the text empty.
      if (b && n > 0) v.text.assign(static_cast<const char*>(b), static_cast<std::size_t>(n));
      break;
    }
    default: break;
  }
  return v;
}

// Doubles inner quotes, so a"b becomes "a""b" and stays one identifier.
std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  out += '"';
  return out;
}

}  // namespace orvane::database
