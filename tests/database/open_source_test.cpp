#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/command_table.h"
#include "core/log.h"
#include "core/path_form.h"
#include "catalogue.h"
#include "database/app_state.h"
#include "database/database_commands.h"
#include "database/server_address.h"
#include "search/outcome.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"

using namespace orvane;
using namespace orvane::database;
using nlohmann::json;

namespace {

class CapturingLog final : public core::log::Sink {
 public:
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  struct Line {
    core::log::Level level;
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
  std::shared_ptr<core::StateRegistry> registry = std::make_shared<core::StateRegistry>();
  core::AppHandle app{std::make_shared<core::NullEventSink>(), registry};
  core::CommandTable table{core::make_inline_task_runner()};

  Harness() {
    registry->manage(state);
    register_database_commands(table);
  }
  core::CommandReply call(const std::string& name, json args = json::object()) {
    core::CommandReply out;
    EXPECT_TRUE(table.dispatch(app, name, std::move(args), [&](core::CommandReply r) { out = std::move(r); }));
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

TEST(OpenSource, ThePathAfterTheSchemeIsAPathByteForByte) {
  test::TempDir dir;
  // "A.sqlite" is what a percent-decoding reader would open for "%41.sqlite".
  test::make_catalogue(dir / "A.sqlite", "INSERT INTO justinmetadata (recid) VALUES (1);");
  struct Case {
    std::string name;
    int rows;
  } cases[] = {
      {"What?.sqlite", 2}, {"Lib?mode=memory", 3}, {"%41.sqlite", 4},
      {"Take #2.sqlite", 5}, {"caf\xe9 \xff.sqlite", 6}, {"a?immutable=1&vfs=x", 7},
  };
  for (const auto& c : cases) {
    std::string rows;
    for (int i = 0; i < c.rows; ++i) rows += fmt::format("INSERT INTO justinmetadata (recid) VALUES ({});", i);
    test::make_catalogue(dir / c.name, rows);
  }
  Harness h;
  for (const auto& c : cases) {
    std::string url = "sqlite://" + (dir / c.name).string();
    EXPECT_EQ(parse_sqlite_url(url).path, (dir / c.name).string());
    h.ok("open_db", {{"url", url}, {"isCompare", false}});
    EXPECT_EQ(h.ok("get_db_size"), c.rows) << c.name;
    EXPECT_EQ(lock_app_state(*h.state)->db.pool->options().in_memory, false);
  }
  // A path that begins with "//" is still a path, not a host name.
  h.ok("open_db", {{"url", "sqlite:///" + (dir / "What?.sqlite").string()}, {"isCompare", false}});
  EXPECT_EQ(h.ok("get_db_size"), 2);
  // A name that only looks like options fails as the missing file it is.
  EXPECT_NE(h.error("open_db", {{"url", test::url_of(dir / "Missing?mode=rwc")}, {"isCompare", false}})
                .find("unable to open database file"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "Missing"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Missing?mode=rwc"));
}

// The chooser hands a path that is not UTF-8 to the page in its text form;
// the page keeps it as JSON text and hands it back for opening.
TEST(OpenSource, APathThatIsNotUtf8OpensFromItsTextForm) {
  test::TempDir dir;
  const auto folder = dir / "Caf\xe9 Library";
  std::filesystem::create_directories(folder);
  test::make_catalogue(folder / "Sons.sqlite",
                       "INSERT INTO justinmetadata (recid) VALUES (1); INSERT INTO justinmetadata (recid) VALUES (2);");
  // A catalogue whose name is the readable form must not be the one opened.
  std::filesystem::create_directories(dir / "Caf\xef\xbf\xbd Library");
  test::make_catalogue(dir / "Caf\xef\xbf\xbd Library" / "Sons.sqlite");
  const std::string text = core::path_form::to_text((folder / "Sons.sqlite").string());
  // The page's round trip: JSON text out and back.
  const std::string url = json::parse(json("sqlite://" + text).dump()).get<std::string>();
  Harness h;
  EXPECT_EQ(h.ok("open_db", {{"url", url}, {"isCompare", false}}), "Sons");
  EXPECT_EQ(h.ok("get_db_size"), 2);
  EXPECT_EQ(url_path(url), (folder / "Sons.sqlite").string());
  EXPECT_EQ(sqlite_url_path(url), (folder / "Sons.sqlite").string());
  // A damaged text form opens nothing.
  EXPECT_NE(h.error("open_db", {{"url", url + "z"}, {"isCompare", false}}), "");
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
  auto previous = core::log::install(log_sink);
  Harness h;
  EXPECT_EQ(h.ok("open_db", {{"url", test::url_of(db)}, {"isCompare", false}}), "Other");
  core::log::install(previous);
  EXPECT_EQ(h.ok("get_db_size"), 0);
  EXPECT_EQ(h.ok("get_columns"), json::array());
  bool warned = false;
  for (const auto& l : log_sink->lines())
    warned |= l.level == core::log::Level::Warn && l.message.starts_with("Failed to fetch size, using 0: ");
  EXPECT_TRUE(warned);
}

TEST(OpenSource, ServerAddressesAreAnsweredAndNeverLogged) {
  auto log_sink = std::make_shared<CapturingLog>();
  auto previous = core::log::install(log_sink);
  Harness h;
  EXPECT_EQ(h.error("test_server_database", {{"url", "mysql://user:hunter2@10.0.0.1:3306/"}}),
            std::string(kServerRefusal));
  h.error("open_db", {{"url", "mysql://user:hunter2@host/db"}, {"isCompare", false}});
  h.error("open_db", {{"url", "postgres://user:hunter2@host/db"}, {"isCompare", false}});
  core::log::install(previous);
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

namespace {

// A catalogue whose latest rows live only in its write-ahead log, as another
// program leaves it while it has the file open.
std::filesystem::path catalogue_with_live_wal(const std::filesystem::path& db) {
  test::make_catalogue(db, "PRAGMA journal_mode=WAL; INSERT INTO justinmetadata (recid) VALUES (1);");
  sqlite3* writer = nullptr;
  sqlite3_open(db.c_str(), &writer);
  sqlite3_db_config(writer, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_exec(writer, "INSERT INTO justinmetadata (recid) VALUES (2),(3);", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  return db;
}

// A rollback-journal catalogue with a hot journal: a writer's pages spilled
// into the file and the program stopped before committing.
std::filesystem::path catalogue_with_hot_journal(const std::filesystem::path& dir) {
  auto live = test::make_catalogue(dir / "Live.sqlite", "INSERT INTO justinmetadata (recid) VALUES (1);");
  sqlite3* writer = nullptr;
  sqlite3_open(live.c_str(), &writer);
  sqlite3_exec(writer,
               "PRAGMA cache_size=1; BEGIN; WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000)"
               " INSERT INTO justinmetadata (recid, description) SELECT x, printf('%0500d', x) FROM c;",
               nullptr, nullptr, nullptr);
  auto hot = dir / "Hot.sqlite";
  std::filesystem::copy_file(live, hot);
  std::filesystem::copy_file(live.string() + "-journal", hot.string() + "-journal");
  sqlite3_close(writer);
  return hot;
}

std::map<std::string, std::string> files_of(const std::filesystem::path& db) {
  std::map<std::string, std::string> out;
  for (const char* side : {"", "-wal", "-journal"}) {
    auto p = db.string() + side;
    if (std::filesystem::exists(p)) out[side] = test::read_file(p);
  }
  return out;
}

}  // namespace

// Opening, counting, listing columns, gathering and closing only read: a
// catalogue in write-ahead-log mode and its log keep every byte (the -shm
// index is SQLite's shared memory and not compared).
TEST(OpenSource, ReadingLeavesTheCatalogueAndItsSideFilesAsTheyWere) {
  test::TempDir dir;
  auto wal = catalogue_with_live_wal(dir / "Wal.sqlite");
  ASSERT_GT(std::filesystem::file_size(wal.string() + "-wal"), 0u);
  auto before = files_of(wal);
  {
    Harness h;
    h.ok("open_db", {{"url", test::url_of(wal)}, {"isCompare", false}});
    EXPECT_EQ(h.ok("get_db_size"), 3);
    h.ok("get_columns");
    Database compare;
    compare.open(test::url_of(wal), true);
    EXPECT_EQ(compare.size, 3u);
    h.ok("close_db");
  }
  EXPECT_EQ(files_of(wal), before);
}

// A catalogue left with a hot journal (a writer stopped part-way) opens and
// reads through the reading commands: the unfinished write is undone as
// SQLite undoes it for a writer, and the catalogue shows what it held before.
TEST(OpenSource, AnUnfinishedWriteIsUndoneWhenTheCatalogueIsOpened) {
  test::TempDir dir;
  auto hot = catalogue_with_hot_journal(dir.path());
  ASSERT_TRUE(std::filesystem::exists(hot.string() + "-journal"));
  for (bool compare : {false, true}) {
    auto copy = dir / (compare ? "Compare.sqlite" : "Open.sqlite");
    std::filesystem::copy_file(hot, copy);
    std::filesystem::copy_file(hot.string() + "-journal", copy.string() + "-journal");
    Harness h;
    if (compare) {
      Database d;
      d.open(test::url_of(copy), true);
      EXPECT_EQ(d.size, 1u);
    } else {
      h.ok("open_db", {{"url", test::url_of(copy)}, {"isCompare", false}});
      EXPECT_EQ(h.ok("get_db_size"), 1);  // the committed row; the 3000 unfinished ones are gone
      auto columns = h.ok("get_columns");
      EXPECT_FALSE(columns.empty());
      h.ok("close_db");
    }
    EXPECT_FALSE(std::filesystem::exists(copy.string() + "-journal"));
    sqlite3* check = nullptr;
    ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(check);
  }
}

// Where the catalogue cannot be written, the open is refused with a message
// that names the file and says what to do, and nothing is changed.
TEST(OpenSource, AnUnfinishedWriteThatCannotBeUndoneIsExplained) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  auto hot = catalogue_with_hot_journal(dir.path());
  ::chmod(hot.c_str(), 0444);
  auto before = files_of(hot);
  const std::string url = test::url_of(hot);
  const std::string expected_start =
      hot.string() + " was left half-changed by a program that stopped while writing it, and Orvane can't put it back";
  const std::string expected_advice = "Give your user permission to write to " + hot.string() + " and to the folder " +
                                      dir.path().string() + ", then open it again.";
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    Harness h;
    auto r = h.call("open_db", {{"url", url}, {"isCompare", false}});
    const std::string text = r.value.is_string() ? r.value.get<std::string>() : "";
    const bool right = !r.ok && text.rfind(expected_start, 0) == 0 &&
                       text.find(expected_advice) != std::string::npos;
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(files_of(hot), before);
}

// Whether the open catalogue may be changed, asked as a user whom file modes
// bind (root, as CI runs, may write anything): a read-only file, a folder
// that can't be written (SQLite writes its journal there), or neither.
TEST(OpenSource, WriteAccessOfTheOpenCatalogueFollowsItsFileAndFolder) {
  Harness h;
  EXPECT_TRUE(h.ok("get_db_access").is_null()) << "nothing open";
  test::TempDir dir;
  const auto folder = dir.path() / "Databases";
  std::filesystem::create_directories(folder);
  const auto file = test::make_catalogue(folder / "Effects.sqlite", "INSERT INTO justinmetadata (recid) VALUES (1);");
  h.ok("open_db", {{"url", "sqlite://" + file.string()}, {"isCompare", false}});
  struct Case {
    const char* what;
    std::filesystem::perms file_mode, folder_mode;
    bool file_writable, folder_writable;
  } cases[] = {
      {"writable", std::filesystem::perms(0666), std::filesystem::perms(0777), true, true},
      {"read-only file", std::filesystem::perms(0444), std::filesystem::perms(0777), false, true},
      {"read-only folder", std::filesystem::perms(0666), std::filesystem::perms(0555), true, false},
  };
  for (const auto& c : cases) {
    std::filesystem::permissions(file, c.file_mode);
    std::filesystem::permissions(folder, c.folder_mode);
    const json want = {{"file_writable", c.file_writable}, {"folder_writable", c.folder_writable}};
    auto result = test::run_unprivileged([&] { return h.ok("get_db_access") == want; }, {dir.path()});
    std::filesystem::permissions(folder, std::filesystem::perms(0755));
    if (result == test::ChildResult::CannotDrop) GTEST_SKIP() << "cannot drop rights here";
    EXPECT_EQ(result, test::ChildResult::Passed) << c.what;
  }
  h.ok("open_db", {{"url", "Folder Search"}, {"isCompare", false}});
  EXPECT_TRUE(h.ok("get_db_access").is_null()) << "a folder search has no catalogue file";
}
