#include <gtest/gtest.h>

#include <future>

#include "core/command_table.h"
#include "core/log.h"
#include "catalogue.h"
#include "database/app_state.h"
#include "database/database_commands.h"
#include "database/server_address.h"
#include "search/outcome.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::database;
using nlohmann::json;

namespace {

class CapturingLog final : public log::Sink {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  struct Line {
    log::Level level;
    std::string target, message;
  };
  std::vector<Line> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// A command table with the database commands, run inline, and the state.
struct Harness {
  std::shared_ptr<SharedAppState> state = std::make_shared<SharedAppState>();
  std::shared_ptr<StateRegistry> registry = std::make_shared<StateRegistry>();
  AppHandle app{std::make_shared<NullEventSink>(), registry};
  CommandTable table{make_inline_task_runner()};

  Harness() {
    registry->manage(state);
    register_database_commands(table);
  }
  CommandReply call(const std::string& name, json args = json::object()) {
    CommandReply out;
    EXPECT_TRUE(table.dispatch(app, name, std::move(args), [&](CommandReply r) { out = std::move(r); }));
    return out;
  }
  std::string error(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << r.value.dump();
    return r.value.is_string() ? r.value.get<std::string>() : r.value.dump();
  }
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
  void set_last_search() { lock_app_state(*state)->last_search = std::make_shared<search::LastSearch>(); }
  bool has_last_search() { return lock_app_state(*state)->last_search != nullptr; }
};

}  // namespace

TEST(OpenSource, UrlPathAndDisplayName) {
  EXPECT_EQ(url_path("sqlite:///Users/me/SFX.sqlite"), "/Users/me/SFX.sqlite");
  EXPECT_EQ(url_path("a://b://c"), "b");
  EXPECT_EQ(url_path("Folder Search"), std::nullopt);
  struct Case {
    const char* url;
    std::optional<std::string> name;
  } cases[] = {
      {"sqlite:///Users/me/My.Library.sqlite", "My.Library"},
      {"sqlite:///Users/me/Lib.SQLITE", "Lib.SQLITE"},
      {"sqlite:///Users/me/folder/", ""},
      {"sqlite://relative.sqlite", "relative"},
      {"Folder Search: 2 folders", "File System Search"},
      {"no scheme", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(database_display_name(c.url), c.name) << c.url;
}

TEST(OpenSource, UrlOptions) {
  auto o = parse_sqlite_url("sqlite:///tmp/My%20Lib.sqlite?mode=ro&immutable=1&cache=shared");
  EXPECT_EQ(o.path, "/tmp/My Lib.sqlite");
  EXPECT_EQ(o.open_flags & SQLITE_OPEN_READONLY, SQLITE_OPEN_READONLY);
  EXPECT_TRUE(o.immutable);
  EXPECT_EQ(sqlite_open_uri(o), "file:/tmp/My%20Lib.sqlite?immutable=1");
  // A path holding URI syntax is escaped, never read as options.
  EXPECT_EQ(sqlite_open_uri(parse_sqlite_url("sqlite:///tmp/a%3Fmode=rwc#x")), "file:/tmp/a%3Fmode%3Drwc%23x");
  struct Bad {
    const char* url;
    const char* text;
  } bad[] = {
      {"sqlite:///a?foo=1", "error with configuration: unknown query parameter `foo` while parsing connection URL"},
      {"sqlite:///a?mode=rx", "error with configuration: unknown value rx for `mode`"},
      {"sqlite:///a?cache=big", "error with configuration: unknown value big for `cache`"},
      {"sqlite:///a?immutable=yes", "error with configuration: unknown value yes for `immutable`"},
  };
  for (const auto& b : bad) {
    try {
      parse_sqlite_url(b.url);
      ADD_FAILURE() << b.url;
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), b.text);
    }
  }
}

TEST(OpenSource, NeverCreatesADatabase) {
  test::TempDir dir;
  auto missing = dir / "Missing.sqlite";
  try {
    connect_database(test::url_of(missing));
    FAIL() << "opened a missing file";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "error returned from database: (code: 14) unable to open database file");
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  auto memory = connect_database("sqlite://:memory:");
  EXPECT_NE(memory, nullptr);
}

TEST(OpenSource, OpenCloseAndSizeCommands) {
  test::TempDir dir;
  auto db = test::make_catalogue(dir / "My.Library.sqlite",
                                 "INSERT INTO justinmetadata (recid, filepath) VALUES (1,'/a.wav'),(2,'/b.wav');");
  Harness h;
  h.set_last_search();
  EXPECT_EQ(h.ok("open_db", {{"url", test::url_of(db)}, {"isCompare", false}}), "My.Library");
  EXPECT_FALSE(h.has_last_search());
  EXPECT_EQ(h.ok("get_db_size"), 2);
  EXPECT_EQ(h.ok("get_columns"), json({"Category", "FXName", "Library", "bitdepth", "channels", "description",
                                        "duration", "filename", "filepath", "recid", "samplerate"}));

  // A server address is refused before anything is locked or changed.
  h.set_last_search();
  EXPECT_EQ(h.error("open_db", {{"url", "mysql://sm:secret@server/db"}, {"isCompare", false}}),
            std::string(kServerRefusal));
  EXPECT_TRUE(h.has_last_search());
  EXPECT_EQ(h.ok("get_db_size"), 2);

  // A missing file keeps the open database but the last search is gone.
  EXPECT_NE(h.error("open_db", {{"url", test::url_of(dir / "nope.sqlite")}, {"isCompare", false}})
                .find("unable to open database file"),
            std::string::npos);
  EXPECT_FALSE(h.has_last_search());
  EXPECT_EQ(h.ok("get_db_size"), 2);

  for (const char* url : {"SQLITE:///x.sqlite", "/Users/me/x.sqlite"})
    EXPECT_EQ(h.error("open_db", {{"url", url}, {"isCompare", false}}),
              "error with configuration: Unsupported database URL");

  EXPECT_EQ(h.ok("open_db", {{"url", "Folder Search"}, {"isCompare", true}}), "File System Search");
  EXPECT_EQ(h.ok("get_db_size"), 0);
  EXPECT_EQ(h.error("get_columns"), "error with configuration: No database connection available");
  EXPECT_TRUE(lock_app_state(*h.state)->db.is_compare);

  EXPECT_EQ(h.ok("close_db"), "Select Database");
  EXPECT_EQ(h.ok("close_db"), "Select Database");
  EXPECT_EQ(h.error("get_columns"), "error with configuration: No database connection available");
  EXPECT_EQ(h.error("open_db", {{"url", "x"}}),
            "invalid args `isCompare` for command `open_db`: command open_db missing required key isCompare");
}

TEST(OpenSource, FileWithoutRecordTableOpensWithSizeZero) {
  test::TempDir dir;
  auto db = dir / "Other.sqlite";
  test::run_sql(db, "CREATE TABLE something (x);");
  auto log_sink = std::make_shared<CapturingLog>();
  auto previous = log::install(log_sink);
  Harness h;
  EXPECT_EQ(h.ok("open_db", {{"url", test::url_of(db)}, {"isCompare", false}}), "Other");
  log::install(previous);
  EXPECT_EQ(h.ok("get_db_size"), 0);
  EXPECT_EQ(h.ok("get_columns"), json::array());
  bool warned = false;
  for (const auto& l : log_sink->lines())
    warned |= l.level == log::Level::Warn && l.message.starts_with("Failed to fetch size, using 0: ");
  EXPECT_TRUE(warned);
}

TEST(OpenSource, ServerAddressesAreAnsweredAndNeverLogged) {
  auto log_sink = std::make_shared<CapturingLog>();
  auto previous = log::install(log_sink);
  Harness h;
  EXPECT_EQ(h.error("test_server_database", {{"url", "mysql://user:hunter2@10.0.0.1:3306/"}}),
            std::string(kServerRefusal));
  h.error("open_db", {{"url", "mysql://user:hunter2@host/db"}, {"isCompare", false}});
  h.error("open_db", {{"url", "postgres://user:hunter2@host/db"}, {"isCompare", false}});
  log::install(previous);
  for (const auto& l : log_sink->lines()) EXPECT_EQ(l.message.find("hunter2"), std::string::npos) << l.message;
  EXPECT_FALSE(refuse_server_url("MYSQL://x"));
  EXPECT_FALSE(refuse_server_url("mysql:/"));
}

TEST(OpenSource, SizeWaitsForAnOpenInProgress) {
  test::TempDir dir;
  auto db = test::make_catalogue(dir / "A.sqlite", "INSERT INTO justinmetadata (recid) VALUES (1),(2),(3);");
  Harness h;
  auto guard = std::make_unique<SharedAppState::Guard>(lock_app_state(*h.state));
  auto size = std::async(std::launch::async, [&] { return h.ok("get_db_size"); });
  EXPECT_EQ(size.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  (*guard)->db.open(test::url_of(db), false);
  guard.reset();
  EXPECT_EQ(size.get(), 3);
}

TEST(OpenSource, CancelFlagInterruptsStatementsAndEndsTheWatcher) {
  auto pool = connect_database("sqlite://:memory:");
  auto flag = new_cancel_flag();
  flag->store(true);
  std::atomic<bool> done{false};
  EXPECT_TRUE(watch_cancel_flag(flag, done));
  auto clear = new_cancel_flag();
  done = true;
  EXPECT_FALSE(watch_cancel_flag(clear, done));

  auto conn = pool->acquire();
  conn.watch_cancel(flag);
  try {
    Statement st(conn.get(),
                 "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
                 "SELECT count(*) FROM c");
    st.step();
    FAIL() << "not interrupted";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
  }
}

TEST(OpenSource, ReadsWhileAnotherProgramWritesInWalMode) {
  test::TempDir dir;
  auto db = test::make_catalogue(dir / "Wal.sqlite", "PRAGMA journal_mode=WAL; INSERT INTO justinmetadata (recid) VALUES (1);");
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; INSERT INTO justinmetadata (recid) VALUES (2);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  Database d;
  d.open(test::url_of(db), false);
  EXPECT_EQ(d.size, 1u);  // the committed state
  sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(fetch_database_size(d), 2);
}
