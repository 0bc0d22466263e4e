/*
 * Builds the stores and the recorders that the store tests share. The free functions work on a
 * database file through a short-lived connection of their own, so they see what is in the file
 * independently of the program's pool. StoreApp goes the other way: it registers an opened store
 * on an application handle and runs its SQL through that pool. RecordingSink and LogCapture
 * collect events and log lines under a mutex and hand out copies.
 */
#include "store_fixture.h"

#include "platform/folders.h"
#include "store/migrations.h"
#include "store/orvan_state.h"
#include "store/transfer_flags.h"
#include "store/search_running.h"

namespace orvane::store::test {

void make_store_at_version(const fs::path& db, int version) {
  Connection c(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  c.exec("PRAGMA journal_mode = WAL");
  c.exec(
      "CREATE TABLE orvan_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL, "
      "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, "
      "checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)");
  for (const auto& m : builtin_migrations()) {
    // Stopping at the first higher version relies on builtin_migrations being in ascending order.
    if (m.version > version) break;
    c.exec(m.sql);
    Statement st = c.prepare(
        "INSERT INTO orvan_migrations (version, description, success, checksum, execution_time) "
        "VALUES (?, ?, TRUE, ?, 0)");
    st.bind(1, m.version).bind(2, m.description).bind_blob(3, migration_checksum(m.sql)).run();
  }
}

void run_sql(const fs::path& db, const std::string& sql) {
  Connection c(db.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Waits up to five seconds for a lock held by another connection instead of failing at once.
  c.set_busy_timeout_ms(5000);
  c.exec(sql);
}

std::int64_t query_int(const fs::path& db, const std::string& sql) {
  Connection c(db.string(), SQLITE_OPEN_READONLY);
  // -1 stands for a query without a result, which a count can't return.
  return c.query_int(sql).value_or(-1);
}

std::optional<std::string> query_text(const fs::path& db, const std::string& sql) {
  Connection c(db.string(), SQLITE_OPEN_READONLY);
  Statement st = c.prepare(sql);
  if (!st.step()) return std::nullopt;
  return st.opt_text(0);
}

void RecordingSink::emit(std::string_view event, const core::EventPayload& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(std::string(event), payload);
}

std::vector<std::pair<std::string, core::EventPayload>> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t RecordingSink::count(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : events_) n += e.first == name;
  return n;
}

class LogCapture::Sink : public core::log::Sink {
 public:
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view target, std::string_view message) override {
    // Indexed by the numeric value of the level, so the order here must match the enum.
    static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
    std::lock_guard lock(mutex);
    lines.push_back(std::string(names[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                    std::string(message));
  }
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

// install hands back the sink it replaces, and the destructor puts that one back. Nested captures
// must therefore end in reverse order.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { previous_ = core::log::install(sink_); }
LogCapture::~LogCapture() { core::log::install(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

bool LogCapture::contains(std::string_view fragment) const {
  for (const auto& l : lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

// The members are built before the body runs, so the temporary home is in place when open_orvan
// looks for the data folder. The flags are process-wide; resetting them keeps one test's leftovers
// from refusing transfers in the next.
StoreApp::StoreApp()
    : sink_(std::make_shared<RecordingSink>()), app_(sink_, std::make_shared<core::StateRegistry>()) {
  manage_orvan_state(app_, open_orvan());
  TRANSFER_RUNNING = false;
  TRANSFER_CANCEL = false;
  store::SEARCH_RUNNING = false;
}

// Closes the store while home_ still exists, as members are destroyed after this body.
StoreApp::~StoreApp() {
  if (auto state = orvan_state(app_)) close_store(state->replace(std::nullopt));
}

// The default location, even after a move has put the open store elsewhere.
fs::path StoreApp::store_path() const { return platform::app_data_dir() / "orvan.sqlite"; }

// The store must be open: once it is closed there is no pool to take a connection from.
void StoreApp::exec(const std::string& sql) {
  auto pool = orvan_pool(app_);
  pool->acquire()->exec(sql);
}

std::int64_t StoreApp::count(const std::string& sql) {
  auto pool = orvan_pool(app_);
  return pool->acquire()->query_int(sql).value_or(-1);
}

}  // namespace orvane::store::test
