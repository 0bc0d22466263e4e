/*
 * Tests how saved audio data is dropped from the store: forgetting files that are gone, forgetting
 * those on disconnected drives, clearing the whole store, and clearing selected records. Each test
 * fills a StoreApp with SQL rows, calls the operation, then counts what is left. Forgetting has
 * two steps: the first removes missing files and reports the drives that are not connected, and
 * the second takes the drive roots whose rows should go too.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include "database/app_state.h"
#include "platform/trash.h"
#include "store/search_running.h"
#include "app/record_commands.h"
#include "store/clear.h"
#include "store/forget.h"
#include "store/orvan_state.h"
#include "store/store_error.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::TempDir;
using orvane::test::write_file;

TEST(ForgetMissing, ForgetsGoneFilesAndCountsDisconnectedDrives) {
  StoreApp s;
  TempDir files;
  write_file(files / "here.wav", "x");
  // On disk in decomposed form, saved under its NFC key: still there.
  write_file(files / "Cafe\xcc\x81.wav", "x");
  const std::string here = (files / "here.wav").string();
  const std::string nfc = (files / "Caf\xc3\xa9.wav").string();
  const std::string gone = (files / "gone.wav").string();
  const std::string gone_details = (files / "gone-details.wav").string();
  // Seven file rows go in: two present on disk, one gone, and four under volumes that are not
  // connected. The gone path also has rows in levels and details, and the fourth path has a
  // details row with no file row.
  s.exec(fmt::format(
      "INSERT INTO files (path, size, mtime_ns) VALUES ('{0}', 1, 1), ('{1}', 1, 1), ('{2}', 1, 1),"
      " ('/Volumes/OrvSounds/a.wav', 1, 1), ('/Volumes/OrvSounds/b.wav', 1, 1), ('/Volumes/OrvSounds/c.wav', 1, 1),"
      " ('/Volumes/OrvArchive/x.wav', 1, 1);"
      "INSERT INTO levels VALUES ('{2}', 1, 1, x'');"
      "INSERT INTO details (path, size, mtime_ns) VALUES ('{2}', 1, 1), ('{3}', 1, 1)",
      here, nfc, gone, gone_details));
  LogCapture logs;
  // Pages of 2 paths exercise the keyset paging.
  ForgetMissingResult r = orvan_forget_missing(s.app(), 2);
  // Counts file rows only; the orphaned details row is deleted as well but does not add to it.
  EXPECT_EQ(r.removed, 1u);
  ASSERT_EQ(r.offline.size(), 2u);
  // Drives are listed by root, so OrvArchive comes first although its row was inserted last.
  EXPECT_EQ(r.offline[0].root, "/Volumes/OrvArchive");
  EXPECT_EQ(r.offline[0].count, 1u);
  EXPECT_EQ(r.offline[1].root, "/Volumes/OrvSounds");
  EXPECT_EQ(r.offline[1].name, "OrvSounds");
  EXPECT_EQ(r.offline[1].count, 3u);
  // Seven minus the one gone file: rows on disconnected drives stay until the second step.
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 6);
  EXPECT_EQ(s.count("SELECT (SELECT count(*) FROM levels) + (SELECT count(*) FROM details)"), 0);
  EXPECT_TRUE(logs.contains("Forget Missing Files: 1 forgotten, 2 drives not connected"));
  EXPECT_EQ(r.to_json().dump(),
            R"({"removed":1,"offline":[{"root":"/Volumes/OrvArchive","name":"OrvArchive","count":1},)"
            R"({"root":"/Volumes/OrvSounds","name":"OrvSounds","count":3}]})");
}

TEST(ForgetMissing, FinishForgetsOnlyUnderDisconnectedDriveRoots) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/Volumes/OrvSounds/a.wav', 1, 1),"
         " ('/Volumes/OrvSounds Archive/x.wav', 1, 1), ('/Volumes/Orv\xc3\xa9/y.wav', 1, 1), ('/home/u/z.wav', 1, 1);"
         "INSERT INTO levels VALUES ('/Volumes/OrvSounds/a.wav', 1, 1, x'')");
  // "" and "/" would forget everything; a folder is not a drive root.
  for (const std::string bad : {"", "/", "/home/u", "/Volumes/OrvSounds/sub", "/Volumes"}) {
    // One bad root rejects the whole list before anything is deleted, even though the valid root
    // stands first.
    EXPECT_THROW(orvan_finish_forget(s.app(), {"/Volumes/OrvSounds", bad}), StoreError) << bad;
    EXPECT_EQ(s.count("SELECT count(*) FROM files"), 4) << bad;
  }
  LogCapture logs;
  // Roots are normalised before matching: the trailing slash is dropped, and the decomposed accent
  // matches the composed one in the saved path. OrvSounds Archive survives because a root matches
  // whole path components, not a bare prefix.
  EXPECT_EQ(orvan_finish_forget(s.app(), {"/Volumes/OrvSounds/", "/Volumes/Orve\xcc\x81"}), 2u);
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(s.count("SELECT count(*) FROM levels"), 0);
  EXPECT_EQ(orvan_finish_forget(s.app(), {}), 0u);
  EXPECT_TRUE(logs.contains("orvan.sqlite compacted in"));
  // In SQLite the value 2 means incremental auto-vacuum, which must still be in force after
  // compacting.
  EXPECT_EQ(s.count("PRAGMA auto_vacuum"), 2);
}

TEST(ForgetMissing, ClosedStoreIsNotAvailable) {
  StoreApp s;
  // Swaps the open store for none and closes the one handed back, so later calls find no store.
  close_store(orvan_state(s.app())->replace(std::nullopt));
  EXPECT_THROW(orvan_forget_missing(s.app()), StoreError);
  try {
    orvan_finish_forget(s.app(), {});
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "Saved audio data is not available");
  }
}

// Clearing moves the store with its log files into the Trash of the
// temporary data folder and opens a fresh, empty store.
TEST(ClearSavedData, TrashesTheStoreAndStartsAfresh) {
  StoreApp s;
  const fs::path trash = platform::home_trash_files_dir();
  if (trash.string().rfind(s.home().string(), 0) != 0) GTEST_SKIP() << "GLib fixed its data folder earlier";
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1)");
  // The flag is shared beyond this test, so it has to be reset. While it is true, clearing is
  // refused and the row stays.
  store::SEARCH_RUNNING = true;
  EXPECT_THROW(clear_fingerprints(s.app()), StoreError);
  store::SEARCH_RUNNING = false;
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 1);

  clear_fingerprints(s.app());
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 0);
  // The new store is empty of files but has its full set of migrations recorded, so it is ready
  // for use.
  EXPECT_EQ(s.count("SELECT count(*) FROM orvan_migrations"), 12);
  EXPECT_TRUE(fs::exists(trash / "orvan.sqlite"));
  // Reads the trashed database itself, which shows that the saved row went with it and was not
  // deleted first.
  EXPECT_EQ(query_int(trash / "orvan.sqlite", "SELECT count(*) FROM files"), 1);
}

TEST(ClearSavedData, SelectedRecordsLoseTheirAnalysisOnly) {
  StoreApp s;
  TempDir dir;
  fs::path sm = dir / "library.sqlite";
  std::string values;
  for (int i = 1; i <= 1200; ++i) values += fmt::format("{}({}, '/lib/{}.wav')", i > 1 ? ", " : "", i, i);
  run_sql(sm, "CREATE TABLE justinmetadata (recid INTEGER PRIMARY KEY, filepath TEXT); INSERT INTO justinmetadata VALUES " + values);
  // Four cases: row 1 has a fingerprint and a hash, row 2 a hash alone, row 3 an empty fingerprint
  // and hash, and row 9 has both but will not be selected.
  s.exec("INSERT INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash) VALUES ('/lib/1.wav', 1, 1, 1, x'01', 3, x'02'), ('/lib/2.wav', 1, 1, 0, NULL, NULL, x'02'),"
         " ('/lib/3.wav', 1, 1, 0, x'', 3, x''), ('/lib/9.wav', 1, 1, 0, x'01', 3, x'02');"
         "INSERT INTO levels VALUES ('/lib/2.wav', 1, 1, x''), ('/lib/9.wav', 1, 1, x'')");
  // Without a Soundminer database.
  EXPECT_THROW(app::clear_selected_fingerprints(s.app(), {1}), StoreError);
  auto shared = std::make_shared<database::SharedAppState>();
  // Record ids mean something only in the Soundminer database, where they are turned into file
  // paths. The state must therefore be managed before the call can succeed.
  shared->lock()->db.open("sqlite://" + sm.string(), false);
  s.app().state().manage(shared);
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 1; i <= 1200; ++i)
    if (i != 9) ids.push_back(i);
  // With 9 left out and 1 repeated, the list has 1200 entries. The repeat must not be counted
  // twice.
  ids.push_back(1);
  // Rows 1 and 3 count, since an empty fingerprint is still a stored one. Row 2 has none and is
  // not counted.
  EXPECT_EQ(app::clear_selected_fingerprints(s.app(), ids), 2u);
  // The rows themselves remain and keep dual_mono; just the fingerprint and hash are emptied.
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE fingerprint IS NULL AND audio_hash IS NULL AND dual_mono IS NOT NULL"), 2);
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE path = '/lib/2.wav' AND audio_hash IS NOT NULL"), 1);
  // Levels go for selected paths even where no fingerprint was cleared: the row for file 2 is
  // removed, and the one for the unselected file 9 stays.
  EXPECT_EQ(s.count("SELECT count(*) FROM levels"), 1);
  EXPECT_EQ(app::clear_selected_fingerprints(s.app(), {}), 0u);
}

}  // namespace
}  // namespace orvane::store::test
