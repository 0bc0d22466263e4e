/*
 * Checks what the program can tell about a store (where it is, how large, how many results it
 * holds, whether a file can be used as one) and the pass that gives free pages back. StoreApp
 * supplies an open store in a temporary home; the tests change its rows, its recorded location or
 * the process-wide running flags and ask again. Closing follows one pattern: the state is emptied
 * with replace and the old value goes to close_store, after which the same calls must still
 * answer.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "platform/folders.h"
#include "store/search_running.h"
#include "store/location.h"
#include "store/maintenance.h"
#include "store/orvan_state.h"
#include "store/status.h"
#include "store/store_commands.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::TempDir;
using orvane::test::TempHome;
using orvane::test::write_file;

TEST(StoreStatus, InfoOfTheDefaultAndOfAMissingCustomFolder) {
  StoreApp s;
  OrvanInfo info = gather_orvan_info(s.app());
  EXPECT_TRUE(info.is_default);
  EXPECT_EQ(info.folder, info.default_folder);
  EXPECT_EQ(info.path, s.store_path().string());
  EXPECT_EQ(info.problem, std::nullopt);
  // The write-ahead log counts towards the size. It may or may not exist at this moment, so the
  // expected sum allows for both.
  EXPECT_EQ(info.bytes, fs::file_size(s.store_path()) +
                            (fs::exists(s.store_path().string() + "-wal") ? fs::file_size(s.store_path().string() + "-wal") : 0));
  auto j = info.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "folder", "default_folder", "is_default", "problem", "network", "bytes"}));
  // The command answers the keys in the same order.
  core::CommandTable table(core::make_inline_task_runner());
  register_store_commands(table);
  core::CommandReply reply;
  table.dispatch(s.app(), "orvan_info", nlohmann::json::object(), [&](core::CommandReply r) { reply = std::move(r); });
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body_text(), j.dump());

  fs::path custom = s.home() / "not-there";
  write_location_file(custom);
  // With the store closed and the location pointing at a missing folder, the answer still names
  // that folder, with 0 bytes and the reason in problem.
  close_store(orvan_state(s.app())->replace(std::nullopt));
  info = gather_orvan_info(s.app());
  EXPECT_EQ(info.folder, custom.string());
  EXPECT_EQ(info.path, (custom / "orvan.sqlite").string());
  EXPECT_FALSE(info.is_default);
  EXPECT_EQ(info.bytes, 0u);
  EXPECT_FALSE(info.network);
  EXPECT_EQ(info.problem, "Saved audio data folder not found: " + custom.string());
}

TEST(StoreStatus, CountsSkipFailedAnalysisAndAnswerNullWhenClosed) {
  StoreApp s;
  // Fingerprints come to 1: /a has one, the empty blob of /b is not counted and /c has NULL. Dual
  // mono comes to 2: the values 0 and 1 are counted, the 2 of /b is not.
  s.exec("INSERT INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash) VALUES ('/a', 1, 1, 0, x'01', 3, NULL), ('/b', 1, 1, 2, x'', 3, NULL),"
         " ('/c', 1, 1, 1, NULL, NULL, NULL)");
  auto counts = orvan_counts(s.app());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->fingerprints, 1u);
  EXPECT_EQ(counts->dual_mono, 2u);
  TRANSFER_RUNNING = true;  // a starting transfer interrupts the count
  s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
         " INSERT INTO files (path, size, mtime_ns) SELECT '/n' || i, 1, 1 FROM n");
  EXPECT_EQ(orvan_counts(s.app()), std::nullopt);
  // Cleared first, so that the nullopt below comes from the closed store and not from the flag.
  TRANSFER_RUNNING = false;
  close_store(orvan_state(s.app())->replace(std::nullopt));
  EXPECT_EQ(orvan_counts(s.app()), std::nullopt);
}

TEST(StoreStatus, FolderAndFileChecks) {
  StoreApp s;
  FolderCheck same = orvan_check_folder(s.app(), s.store_path().parent_path());
  EXPECT_TRUE(same.same);
  EXPECT_TRUE(same.has_file);
  EXPECT_FALSE(same.current_unavailable);
  TempDir empty;
  FolderCheck other = orvan_check_folder(s.app(), empty.path());
  EXPECT_FALSE(other.same);
  EXPECT_FALSE(other.has_file);

  try {
    orvan_check_file(empty / "none.sqlite");
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "This file isn't Orvane saved audio data.: unable to open database file");
  }
  // A database that SQLite can open but that lacks the store's tables gets the bare sentence, with
  // no reason appended.
  run_sql(empty / "foreign.sqlite", "CREATE TABLE t (x)");
  try {
    orvan_check_file(empty / "foreign.sqlite");
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "This file isn't Orvane saved audio data.");
  }
  EXPECT_NO_THROW(orvan_check_file(s.store_path()));
  // A pipe is refused before SQLite would wait on it for a writer.
  ASSERT_EQ(::mkfifo((empty / "pipe.sqlite").c_str(), 0600), 0);
  try {
    orvan_check_file(empty / "pipe.sqlite");
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "This file isn't Orvane saved audio data.: it is not a regular file");
  }
}

TEST(StoreStatus, PendingUpdatesCountMissingMigrations) {
  TempDir dir;
  EXPECT_EQ(orvan_pending_updates(dir.path()), 0u);
  make_store_at_version(dir / "orvan.sqlite", 9);
  EXPECT_EQ(orvan_pending_updates(dir.path()), 3u);
  // The rows are recorded without running their SQL, which shows that the count goes by this
  // table: 12 - 9 = 3 were pending before, 0 are now. The unknown version 13 doesn't disturb the
  // result.
  run_sql(dir / "orvan.sqlite",
           "INSERT INTO orvan_migrations (version, description, success, checksum, execution_time)"
           " VALUES (10, 'x', TRUE, x'', 0), (11, 'x', TRUE, x'', 0), (12, 'x', TRUE, x'', 0),"
           " (13, 'later', TRUE, x'', 0)");
  EXPECT_EQ(orvan_pending_updates(dir.path()), 0u);
}

// 3000 free pages come back in steps of 1024, 1024 and 952; the log line
// reports them all. Nothing happens during a search or without a store.
TEST(StoreMaintenance, GivesPagesBackInStepsWhenIdle) {
  StoreApp s;
  s.exec("PRAGMA page_size");
  // At SQLite's default page size of 4096 bytes a 3000-byte blob takes about one page per row.
  // More than 2048 free pages are needed for a third step of 1024 to happen.
  s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
         " INSERT INTO levels SELECT '/p' || i, 1, 1, zeroblob(3000) FROM n");
  s.exec("DELETE FROM levels");
  const std::int64_t free_pages = s.count("PRAGMA freelist_count");
  ASSERT_GT(free_pages, 2048);
  store::SEARCH_RUNNING = true;
  EXPECT_EQ(run_maintenance_pass(s.app(), std::chrono::milliseconds(1)), 0u);
  store::SEARCH_RUNNING = false;
  LogCapture logs;
  EXPECT_EQ(run_maintenance_pass(s.app(), std::chrono::milliseconds(1)), static_cast<std::uint64_t>(free_pages));
  EXPECT_EQ(s.count("PRAGMA freelist_count"), 0);
  EXPECT_TRUE(logs.contains(fmt::format("Saved audio data: gave back {} unused pages", free_pages)));
  // Nothing is left to give back, so this pass returns 0 and logs nothing: the one captured line
  // comes from the pass before.
  EXPECT_EQ(run_maintenance_pass(s.app(), std::chrono::milliseconds(1)), 0u);
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST(StoreMaintenance, LeavesFilesWithoutIncrementalVacuumAlone) {
  TempHome home;
  fs::path data = platform::app_data_dir();
  fs::create_directories(data);
  // SQLite can't switch a file from no auto-vacuum to incremental once it holds a table, short of
  // a full VACUUM. Creating the table before open_orvan therefore fixes the mode, and the pages
  // freed by the DELETE have to stay in the file.
  run_sql(data / "orvan.sqlite", "CREATE TABLE junk (x); INSERT INTO junk VALUES (zeroblob(100000)); DELETE FROM junk");
  core::AppHandle app;
  manage_orvan_state(app, open_orvan());
  EXPECT_EQ(run_maintenance_pass(app, std::chrono::milliseconds(1)), 0u);
  close_store(orvan_state(app)->replace(std::nullopt));
  EXPECT_EQ(run_maintenance_pass(app, std::chrono::milliseconds(1)), 0u);
}

}  // namespace
}  // namespace orvane::store::test
