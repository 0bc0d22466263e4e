/*
 * Drives the commands that find and remove the 1.x columns, and checks how the folder of databases
 * is chosen. Harness holds the application state, the event sink and the command table; a test
 * opens a catalogue through it, calls commands by name and compares the JSON replies, the columns
 * left in the files and the status messages sent. The process list and the cancel flag are shared
 * by the whole process, so they are put back after a test has changed them. Tests that depend on
 * the user's folders work in a temporary home.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/command_table.h"
#include "catalogue.h"
#include "database/app_state.h"
#include "database/database_commands.h"
#include "database/databases_folder.h"
#include "database/legacy.h"
#include "platform/process_list.h"
#include "database/cancel_request.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::database;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A sink that can act when a given main-line message goes out.
class HookSink final : public core::EventSink {
 public:
  // Called from inside emit, so the command that sent the message waits until it returns. This
  // lets a test act at an exact point of a running command.
  std::function<void(const std::string&)> on_status;
  test::RecordingSink record;
  void emit(std::string_view event, const core::EventPayload& payload) override {
    // Stored before the callback runs, so the record is complete whatever the callback does.
    record.emit(event, payload);
    if (event == "search-status" && on_status) on_status(payload["message"].get<std::string>());
  }
};

// The order of the members matters, since app is built from sink and registry.
struct Harness {
  std::shared_ptr<SharedAppState> state = std::make_shared<SharedAppState>();
  std::shared_ptr<core::StateRegistry> registry = std::make_shared<core::StateRegistry>();
  std::shared_ptr<HookSink> sink = std::make_shared<HookSink>();
  core::AppHandle app{sink, registry};
  // Tasks run inline on the calling thread, so a command has finished and replied by the time
  // dispatch returns.
  core::CommandTable table{core::make_inline_task_runner()};

  Harness() {
    registry->manage(state);
    register_database_commands(table);
    // A fixed list without Soundminer, so the removal is not refused because of what happens to
    // run on this machine.
    platform::set_process_list_for_testing([] { return std::vector<std::string>{"bash", "orvane"}; });
  }
  ~Harness() { platform::set_process_list_for_testing(nullptr); }
  core::CommandReply call(const std::string& name, json args = json::object()) {
    core::CommandReply out;
    // The callback writes to a local variable by reference, which works only because the reply
    // arrives before this function returns.
    table.dispatch(app, name, std::move(args), [&](core::CommandReply r) { out = std::move(r); });
    return out;
  }
  // A failed command is reported with its text, and the body is parsed in either case, so the
  // reply has to be JSON.
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << r.body_text();
    return json::parse(r.body_text());
  }
  void open(const fs::path& db) { ok("open_db", {{"url", test::url_of(db)}, {"isCompare", false}}); }
};

// The generator's catalogue that still holds the four 1.x columns.
fs::path legacy_fixture(const fs::path& path) {
  std::string cmd = fmt::format("python3 '{}/scripts/soundminer_fixture.py' '{}' --variant legacy", ORV_SOURCE_DIR,
                                path.string());
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return path;
}

fs::path clean_catalogue(const fs::path& path) {
  return test::make_catalogue(path, "INSERT INTO justinmetadata (recid, filepath) VALUES (1, '/a.wav');");
}

// Reads the file through a connection of its own, not through the state under test. The names come
// in table order and include those with a leading underscore.
std::vector<std::string> columns_of(const fs::path& db) {
  auto pool = connect_database(test::url_of(db));
  std::vector<std::string> out;
  auto conn = pool->acquire();
  Statement st(conn.get(), "SELECT name FROM pragma_table_info('justinmetadata')");
  while (st.step()) out.emplace_back(st.column_text(0));
  return out;
}

}  // namespace

TEST(Legacy, SingleColumnIsFoundRemovedAndCompacted) {
  test::TempDir dir;
  auto db = clean_catalogue(dir / "Only.sqlite");
  // The filler table writes 2000 blobs of 1000 bytes, about 2 MB, and is dropped again. SQLite
  // keeps the freed pages in the file, so its size falls only if the removal compacts it.
  test::run_sql(db, "ALTER TABLE justinmetadata ADD COLUMN _DualMono INTEGER;"
                    "ALTER TABLE justinmetadata ADD COLUMN _fingerprint_other BLOB;"
                    "CREATE TABLE filler (x); WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000)"
                    " INSERT INTO filler SELECT randomblob(1000) FROM c; DROP TABLE filler;");
  auto size_before = fs::file_size(db);
  Harness h;
  h.open(db);
  EXPECT_EQ(h.ok("check_legacy_data"), json({"_DualMono"}));
  EXPECT_EQ(h.ok("remove_legacy_data", {{"all", false}}), "Removed Orvane 1.x data from Only.");
  EXPECT_EQ(h.ok("check_legacy_data"), json::array());
  auto cols = columns_of(db);
  EXPECT_EQ(std::count(cols.begin(), cols.end(), "_DualMono"), 0);
  EXPECT_EQ(std::count(cols.begin(), cols.end(), "_fingerprint_other"), 1);  // not one of the four
  EXPECT_LT(fs::file_size(db), size_before);                                  // compacted
}

TEST(Legacy, AllDatabasesOfTheFolderOpenOneFirst) {
  test::TempDir dir;
  auto open = legacy_fixture(dir / "Main Library.sqlite");
  // The extension is written in another case on purpose; the file must still be found.
  legacy_fixture(dir / "B.SQLite");
  legacy_fixture(dir / "A.sqlite");
  clean_catalogue(dir / "Clean.sqlite");
  // A file that cannot be read as a database is passed over without making the whole search fail.
  test::write_file(dir / "Broken.sqlite", "not a database");
  test::write_file(dir / "A.sqlite-wal.txt", "");
  Harness h;
  h.open(open);

  json found = h.ok("find_legacy_databases");
  ASSERT_EQ(found.size(), 3u);
  // Entries keep their keys in the fixed order.
  EXPECT_EQ(h.call("find_legacy_databases", json::object()).body_text().rfind("[{\"path\":", 0), 0u);
  // The search lists by name, so the open database comes last here. The removal below takes it
  // first and then goes on by name: Main Library, A, B.
  EXPECT_EQ(found[0]["name"], "A");
  EXPECT_EQ(found[1]["name"], "B");
  EXPECT_EQ(found[2]["name"], "Main Library");
  EXPECT_EQ(found[0]["columns"], json({"_fingerprint", "_fingerprint_raw", "_fingerprint_exact", "_DualMono"}));
  EXPECT_EQ(found[0]["path"], (dir / "A.sqlite").string());

  EXPECT_EQ(h.ok("remove_legacy_data", {{"all", true}}),
            "Removed Orvane 1.x data from 3 databases:\nMain Library\nA\nB");
  std::vector<std::string> lines;
  for (const auto& p : h.sink->record.named("search-status")) lines.push_back(p["message"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"Cleaning Main Library... (1 of 3)", "Cleaning A... (2 of 3)",
                                             "Cleaning B... (3 of 3)", "Done"}));
  EXPECT_EQ(h.ok("find_legacy_databases"), json::array());
  EXPECT_EQ(h.ok("check_legacy_data"), json::array());
}

TEST(Legacy, NothingToCleanStillEndsWithDone) {
  test::TempDir dir;
  Harness h;
  h.open(clean_catalogue(dir / "Clean.sqlite"));
  EXPECT_EQ(h.ok("remove_legacy_data", {{"all", false}}), "No Orvane 1.x data was found.");
  // The closing message is sent even when there was no work, so the progress always reaches its
  // end.
  auto last = h.sink->record.named("search-sub-status").back();
  EXPECT_EQ(last["progress"], 100);
  EXPECT_EQ(last["message"], "Done");
}

TEST(Legacy, CancelStopsBeforeTheNextDatabase) {
  test::TempDir dir;
  for (const char* n : {"A", "B", "C"}) legacy_fixture(dir / fmt::format("{}.sqlite", n));
  Harness h;
  // The open catalogue has no 1.x columns, so it does not count among the databases to clean.
  h.open(clean_catalogue(dir / "Open.sqlite"));
  h.sink->on_status = [](const std::string& message) {
    // Asks for the cancel as the work on B is announced. B is still finished and C is not begun,
    // which gives two cleaned and one left over.
    if (message.starts_with("Cleaning B")) database::CANCEL_REQUESTED.store(true);
  };
  EXPECT_EQ(h.ok("remove_legacy_data", {{"all", true}}),
            "Removed Orvane 1.x data from 2 databases:\nA\nB\n\nCancelled: 1 database(s) were not cleaned. "
            "Run File > Remove Orvane 1.x Data to finish.");
  EXPECT_EQ(columns_of(dir / "C.sqlite").back(), "_DualMono");
  // The flag would otherwise still be set for tests that run later in this process.
  database::CANCEL_REQUESTED.store(false);
}

TEST(Legacy, RefusedWhileSoundminerRuns) {
  test::TempDir dir;
  auto db = legacy_fixture(dir / "Lib.sqlite");
  Harness h;
  h.open(db);
  // Has to come after the Harness, whose constructor installs its own list.
  platform::set_process_list_for_testing([] { return std::vector<std::string>{"launchd", "SoundminerV6"}; });
  auto r = h.call("remove_legacy_data", {{"all", true}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, std::string(kSoundminerRunning));
  // All four columns are still there, so the refusal came before anything was changed.
  EXPECT_EQ(h.ok("check_legacy_data").size(), 4u);
}

TEST(Legacy, WithoutAnOpenDatabaseTheSoundminerFolderIsScanned) {
  test::TempHome home;
  EXPECT_EQ(application_support_folder(), home.home() / ".local/share");  // the XDG data folder
  auto dbs = home.home() / ".local/share" / "SoundminerV6" / "Databases";
  fs::create_directories(dbs);
  legacy_fixture(dbs / "Library.sqlite");
  Harness h;
  // This command looks at the open database only, so without one it reports nothing, while the
  // search below goes through the Soundminer folder.
  EXPECT_EQ(h.ok("check_legacy_data"), json::array());
  json found = h.ok("find_legacy_databases");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["name"], "Library");
  EXPECT_EQ(found[0]["path"], (home.home() / ".local/share/SoundminerV6/Databases/Library.sqlite").string());
  // A URL ending in ".SQLite" is not taken as the open file's folder either.
  EXPECT_EQ(databases_folder_of_url("sqlite:///elsewhere/x.SQLite"), dbs);
  // Here the extension is matched by exact case: ".sqlite" leads to the folder of the file itself,
  // any other spelling to the Soundminer folder.
  EXPECT_EQ(databases_folder_of_url("sqlite:///elsewhere/x.sqlite"), fs::path("/elsewhere"));
}

TEST(DatabasesFolder, ChoosesTheNewestFolderThatHoldsADatabase) {
  test::TempHome home;
  const fs::path support = home.home() / ".local/share";  // the XDG data folder stands in for Application Support
  // One function tells that no folder was found; the other always gives a path and falls back to
  // the V6 folder.
  EXPECT_EQ(find_soundminer_databases_folder(), std::nullopt);
  EXPECT_EQ(soundminer_databases_folder(), support / "SoundminerV6" / "Databases");

  fs::create_directories(support / "SoundminerV6" / "Databases");
  fs::create_directories(support / "SoundminerV7");
  // Neither folder holds a database yet, so the higher version number decides.
  EXPECT_EQ(find_soundminer_databases_folder(), support / "SoundminerV7" / "Databases");  // need not exist

  fs::create_directories(support / "SoundminerV7" / "Databases");
  // A database outweighs the version number, so V6 now wins over the empty V7. The extension
  // counts in capitals too.
  test::write_file(support / "SoundminerV6" / "Databases" / "LIBRARY.SQLITE", "");
  EXPECT_EQ(find_soundminer_databases_folder(), support / "SoundminerV6" / "Databases");

  // A write-ahead log and a file named just ".sqlite" are not databases, so the higher numbers
  // gain nothing from them.
  test::write_file(support / "SoundminerV07" / "Databases" / "x.sqlite-wal", "");
  test::write_file(support / "SoundminerV7" / "Databases" / ".sqlite", "");
  EXPECT_EQ(find_soundminer_databases_folder(), support / "SoundminerV6" / "Databases");
  test::write_file(support / "SoundminerV8", "a file, not a folder");
  fs::create_directories(support / "SoundminerV9 Backup" / "Databases");
  fs::create_directories(support / "SoundminerV-9" / "Databases");
  fs::create_directories(support / "SoundminerV99999999999" / "Databases");
  // "+10" is read as the number 10 and the folder holds a database, so it wins over V6.
  test::write_file(support / "SoundminerV+10" / "Databases" / "New.sqlite", "");
  EXPECT_EQ(find_soundminer_databases_folder(), support / "SoundminerV+10" / "Databases");
}

TEST(DatabasesFolder, ExtensionsAndCase) {
  EXPECT_TRUE(has_sqlite_extension("/a/Library.SQLite"));
  // A name that consists only of a dot and letters has no extension by the rules of
  // std::filesystem.
  EXPECT_FALSE(has_sqlite_extension("/a/.sqlite"));
  EXPECT_FALSE(has_sqlite_extension("/a/Library.sqlite-wal"));
  EXPECT_TRUE(eq_ignore_ascii_case("SQLITE", "sqlite"));
  EXPECT_FALSE(eq_ignore_ascii_case("sqlite3", "sqlite"));
  test::TempHome home;
  test::ScopedEnv empty_home("HOME", std::string());
  EXPECT_EQ(application_support_folder(), home.home() / ".local/share");  // the XDG data folder is still set
}
