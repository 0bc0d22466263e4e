/*
 * Turns SQLite's C handles into owning C++ objects and its error codes into exceptions. A
 * Connection prepares Statements; a Statement is bound, stepped row by row and read by column,
 * with the result codes of its binds and steps going through check_sqlite. A Transaction borrows a
 * Connection, so it must be gone before that Connection is. Moving a handle empties the source,
 * which keeps a handle from being released twice.
 */
#include "store/sqlite.h"

namespace orvane::store {

void check_sqlite(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  // sqlite3_errmsg describes the connection's latest call, so this has to run before anything else
  // uses the connection. Without a connection only the general text for the code is available.
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw SqliteError(rc, msg ? msg : sqlite3_errstr(rc));
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (!db) throw SqliteError(SQLITE_MISUSE, "the database connection is closed");
  // The length is passed because a string_view need not end in a NUL. Just the first statement of
  // the text is compiled; text holding nothing but blanks or comments succeeds with a null
  // statement, which the next check catches.
  check_sqlite(db, sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr));
  if (!stmt_) throw SqliteError(SQLITE_MISUSE, "empty statement");
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}

void Statement::check(int rc) const { check_sqlite(db_, rc); }

Statement& Statement::bind(int i, std::int64_t v) {
  check(sqlite3_bind_int64(stmt_, i, v));
  return *this;
}

Statement& Statement::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away before
  // step() runs.
  check(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int i, std::span<const std::uint8_t> bytes) {
  // A zero-length blob stays a blob (not NULL): a non-null pointer is needed.
  static const std::uint8_t empty = 0;
  check(sqlite3_bind_blob64(stmt_, i, bytes.empty() ? &empty : bytes.data(), bytes.size(),
                            SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int i) {
  check(sqlite3_bind_null(stmt_, i));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The statement's own error code; sqlite3_errmsg holds the message.
  check_sqlite(db_, rc);
  return false;
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // Bindings outlive sqlite3_reset; clearing them makes a parameter the next round doesn't bind
  // NULL instead of the previous row's value.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Asked after sqlite3_column_text, which may convert the value to UTF-8 and so change its
  // length. Using the length keeps NULs inside the text.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<std::vector<std::uint8_t>> Statement::opt_blob(int col) const {
  if (is_null(col)) return std::nullopt;
  return blob(col);
}

Connection::Connection(const std::string& filename, int flags) {
  int rc = sqlite3_open_v2(filename.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open usually still hands out a handle. It is closed here, after its message was
    // copied, because the destructor doesn't run when a constructor throws.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(rc, msg);
  }
  // Errors carry primary codes: a busy failure arrives as 5, not as an extended variant such as
  // 261.
  sqlite3_extended_result_codes(db_, 0);
}

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

void Connection::close() {
  // With the v2 close, a Statement that outlives the connection keeps the handle alive inside
  // SQLite until it is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::exec(std::string_view sql) {
  if (!db_) throw SqliteError(SQLITE_MISUSE, "the database connection is closed");
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    throw SqliteError(rc, msg);
  }
}

std::optional<std::int64_t> Connection::query_int(std::string_view sql) {
  Statement st = prepare(sql);
  if (!st.step()) throw SqliteError(SQLITE_ERROR, "no rows returned by a query that expected to return at least one row");
  return st.opt_int64(0);
}

Transaction::Transaction(Connection& c, std::string_view begin) : c_(c) { c_.exec(begin); }

Transaction::~Transaction() {
  if (!done_) {
    // A destructor must not throw, and ROLLBACK fails when SQLite has already rolled back by
    // itself.
    try {
      c_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  c_.exec("COMMIT");
  // Reached only after COMMIT succeeded; if it throws, the destructor still tries to roll back.
  done_ = true;
}

}  // namespace orvane::store
