/*
 * Exports, imports, merges and moves real SQLite files in temporary folders, then checks both the
 * result and what a refusal or a cancel leaves behind. Tests with a StoreApp run the whole
 * operation, which closes and reopens the registered store; others call import_merge or
 * copy_store_file directly with paths, a cancel flag and an event sink. Refusals are compared by
 * their exact text through error_of. The running and cancel flags are process-wide, so a test that
 * sets SEARCH_RUNNING clears it again before it ends.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/folders.h"
#include "platform/trash.h"
#include "store/search_running.h"
#include "store/export_store.h"
#include "store/forget.h"
#include "store/import_merge.h"
#include "store/import_store.h"
#include "store/move_store.h"
#include "store/orvan_state.h"
#include "store/status.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"
#include "store/transfer_flags.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::TempDir;
using orvane::test::write_file;

// Returns the message of the exception f throws, or "no error" if it returns normally. A refusal
// that doesn't happen thus shows up as a readable text mismatch rather than ending the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(Export, CopiesTheStoreWithItsLogAndReopensIt) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1), ('/b', 2, 2)");
  TempDir out;
  // An ordinary file already at the target is replaced: the later query could not read these eight
  // bytes as a database.
  write_file(out / "old.sqlite", "previous");
  ASSERT_EQ(s.count("SELECT count(*) FROM files"), 2);
  std::uint64_t size = orvan_export(s.app(), out / "old.sqlite");
  // Read through a separate connection to the file, so the rows must be in the store on disk and
  // not just visible to the program's own pool.
  EXPECT_EQ(query_int(s.store_path(), "SELECT count(*) FROM files"), 2);
  EXPECT_EQ(size, fs::file_size(out / "old.sqlite"));
  EXPECT_EQ(query_int(out / "old.sqlite", "SELECT count(*) FROM files"), 2);
  EXPECT_NE(orvan_pool(s.app()), nullptr);
  EXPECT_FALSE(TRANSFER_RUNNING);
  // No working file is left beside the target.
  std::size_t entries = 0;
  // Counts the names that don't begin with the target's. Side files such as old.sqlite-wal, which
  // the query above may have created, begin with it and so don't count as leftovers.
  for (auto& e : fs::directory_iterator(out.path())) entries += e.path().filename().string().rfind("old.sqlite", 0) != 0;
  EXPECT_EQ(entries, 0u);
}

TEST(Export, RefusalsAndFailuresLeaveTheStoreOpen) {
  StoreApp s;
  TempDir out;
  fs::create_directory(out / "folder");
  EXPECT_EQ(error_of([&] { orvan_export(s.app(), s.store_path()); }),
            "That's the saved audio data itself. Choose another name or folder.");
  EXPECT_EQ(error_of([&] { orvan_export(s.app(), out / "folder"); }),
            "couldn't replace " + (out / "folder").string() + ": Is a directory");
  // The parent folder is missing, so this export fails when it writes, not at the check of an
  // existing target. The text carries both the target and the system's reason.
  EXPECT_EQ(error_of([&] { orvan_export(s.app(), out / "nowhere" / "x.sqlite"); }),
            "couldn't export to " + (out / "nowhere" / "x.sqlite").string() + ": could not write " +
                (out / "nowhere" / "x.sqlite").string() + ": No such file or directory");
  // The three failures above must each have left the store usable; a pool that was closed for the
  // copy and not reopened would be null here.
  EXPECT_NE(orvan_pool(s.app()), nullptr);
  store::SEARCH_RUNNING = true;
  EXPECT_EQ(error_of([&] { orvan_export(s.app(), out / "x.sqlite"); }),
            "A search is running. Try again once it has finished.");
  store::SEARCH_RUNNING = false;
}

// A cancelled export leaves no file at the target (and an earlier file there
// untouched) and the store open.
TEST(Export, CancelLeavesNoTarget) {
  StoreApp s;
  // 2000 rows of 20,000 bytes make about 40 MB, so there is plenty left to copy when the first
  // progress event arrives.
  s.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
         " INSERT INTO levels SELECT '/p' || i, 1, 1, zeroblob(20000) FROM n");
  // Sets the cancel flag from inside the running export, at its first progress event. That makes
  // the moment of the cancel independent of timing and needs no second thread.
  class CancelOnProgress : public core::EventSink {
   public:
    void emit(std::string_view event, const core::EventPayload&) override {
      if (event == kTransferProgressEvent) TRANSFER_CANCEL = true;
    }
  };
  // This handle just carries the sink. The next one joins that sink to the registry of the
  // StoreApp through a shared_ptr whose deleter does nothing, because the registry still belongs
  // to the StoreApp and must not be freed twice.
  core::AppHandle app(std::make_shared<CancelOnProgress>(), nullptr);
  // Same state registry, cancelling sink.
  core::AppHandle cancelling(app.events(), std::shared_ptr<core::StateRegistry>(&s.app().state(), [](core::StateRegistry*) {}));
  TempDir out;
  EXPECT_EQ(error_of([&] { orvan_export(cancelling, out / "x.sqlite"); }), "Cancelled");
  // An empty folder proves more than a missing x.sqlite: no partly written working file under
  // another name is left either.
  EXPECT_TRUE(fs::is_empty(out.path()));
  EXPECT_NE(orvan_pool(s.app()), nullptr);
  EXPECT_EQ(s.count("SELECT count(*) FROM levels"), 2000);
}

// Stores at several schema versions are merged in both directions: the rows
// of the store in use win, and NULLs are filled from the other file only
// while size and time agree.
TEST(ImportMerge, MatrixOfVersionsAndDirections) {
  for (int version : {7, 9, 11}) {
    for (bool direction : {false, true}) {
      SCOPED_TRACE(fmt::format("version {} direction {}", version, direction));
      TempDir dir;
      fs::path store = dir / "store.sqlite";
      fs::path other = dir / "other.sqlite";
      // Creates the file at the current schema and closes it again, so that the raw connections
      // below and the merge have it to themselves.
      open_orvan_at(store).pool->close();
      // Each row sets up one rule: /same has the same size and time in both files but lacks
      // dual_mono and audio_hash here, /changed differs in size and time, /mine exists only in the
      // store, and /mine.wav has competing details in the other file.
      run_sql(store,
               "INSERT INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash) VALUES ('/same', 1, 1, NULL, x'AA', 3, NULL), ('/changed', 1, 1, 0, NULL, NULL, NULL),"
               " ('/mine', 1, 1, 1, NULL, NULL, NULL);"
               "INSERT INTO levels VALUES ('/same', 1, 1, x'01');"
               "INSERT INTO details VALUES ('/mine.wav', 1, 1, 'd', 2, 24, 48000, 'mine', 'b')");
      make_store_at_version(other, version);
      std::string files_sql =
          version >= 7 ? "INSERT INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash) VALUES ('/same', 1, 1, 0, x'BB', 2, x'CC'), ('/changed', 2, 2, 1, x'DD', 3, x'EE'),"
                         " ('/theirs', 5, 5, 0, x'11', 3, x'22'), ('/x.aif', 1, 1, 2, x'', 3, x'')"
                       : "";
      run_sql(other, files_sql);
      // The inserts follow the schema of the file: levels is filled from version 8, details from
      // version 9, and its last column from version 11. A version 7 file thus takes part with its
      // files table alone.
      if (version >= 8) run_sql(other, "INSERT INTO levels VALUES ('/same', 1, 1, x'02'), ('/theirs', 5, 5, x'03')");
      if (version >= 9) {
        std::string cols = version >= 11 ? "('/t.wav', 1, 1, 'd', 1, 16, 44100, 'theirs', 'x')" : "('/t.wav', 1, 1, 'd', 1, 16, 44100, 'theirs')";
        run_sql(other, "INSERT INTO details VALUES " + cols + ", " +
                            (version >= 11 ? "('/mine.wav', 1, 1, 'd', 1, 16, 44100, 'theirs', 'x')"
                                           : "('/mine.wav', 1, 1, 'd', 1, 16, 44100, 'theirs')"));
      }
      std::atomic<bool> cancel{false};
      core::AppHandle app;
      fs::path target = store, source = other;
      // The roles swap here, but the winner doesn't: the store's rows must still prevail although
      // they now come from the source. The last argument of import_merge says so, and the
      // expectations below are the same for both directions.
      if (direction) {
        // The big file is the base: migrated, then the store merged into it.
        open_orvan_at(other).pool->close();
        target = other;
        source = store;
      }
      import_merge(app, target, source, cancel, 0, 950, direction);
      auto q = [&](const std::string& sql) { return query_text(target, sql).value_or("null"); };
      // Keeps NULL apart from an empty blob: NULL reads as n, while x'' reads as an empty string.
      // Plain hex() would return an empty string for both.
      auto hex_or_n = [](const char* col) {
        return fmt::format("CASE WHEN {0} IS NULL THEN 'n' ELSE hex({0}) END", col);
      };
      // Joins size, dual_mono, fingerprint, its version and audio_hash with bars. For /same the
      // store has 1, NULL, AA, 3, NULL and the other file 1, 0, BB, 2, CC, which gives
      // 1|0|AA|3|CC: fingerprint and version stay together as a pair, and just the two NULLs are
      // filled.
      const std::string files_row = fmt::format("SELECT size || '|' || coalesce(dual_mono, 'n') || '|' || {} || '|' || "
                                                "coalesce(fingerprint_version, 'n') || '|' || {} FROM files WHERE path = ",
                                                hex_or_n("fingerprint"), hex_or_n("audio_hash"));
      EXPECT_EQ(q(files_row + "'/same'"), "1|0|AA|3|CC");    // the store's fingerprint stays, gaps filled
      // Size and time are 1, 1 in the store and 2, 2 in the other file, so the fingerprint and
      // hash there describe different contents. Filling the NULLs from them would attach DD and EE
      // to the wrong audio.
      EXPECT_EQ(q(files_row + "'/changed'"), "1|0|n|n|n");   // other signature: nothing taken over
      EXPECT_EQ(q(files_row + "'/mine'"), "1|1|n|n|n");
      EXPECT_EQ(q(files_row + "'/theirs'"), "5|0|11|3|22");
      // An AIFF row that failed before migration 10 comes in as not analysed.
      EXPECT_EQ(q(files_row + "'/x.aif'"), version < 10 ? "1|n|n|n|n" : "1|2||3|");
      EXPECT_EQ(q("SELECT hex(data) FROM levels WHERE path = '/same'"), "01");
      if (version >= 8) {
        EXPECT_EQ(q("SELECT hex(data) FROM levels WHERE path = '/theirs'"), "03");
      }
      // The whole details row of the store wins, although both files give the same size and time
      // for this path.
      EXPECT_EQ(q("SELECT description FROM details WHERE path = '/mine.wav'"), "mine");
      // WAV header details of a source before migration 11 are read again.
      if (version >= 9) {
        EXPECT_EQ(q("SELECT count(*) FROM details WHERE path = '/t.wav'"), version >= 11 ? "1" : "0");
      }
    }
  }
}

TEST(ImportMerge, CancelRollsBackEverything) {
  TempDir dir;
  fs::path store = dir / "store.sqlite", other = dir / "other.sqlite";
  open_orvan_at(store).pool->close();
  open_orvan_at(other).pool->close();
  // 3000 files and 3000 levels split the scale of 0 to 1000 in half, which is what lets the sink
  // below recognise by the number 500 that the files are done.
  run_sql(other, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                  " INSERT INTO files (path, size, mtime_ns) SELECT '/f' || i, 1, 1 FROM n;"
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                  " INSERT INTO levels SELECT '/f' || i, 1, 1, x'' FROM n");
  std::atomic<bool> cancel{false};
  // Holds a reference to the flag that is passed to import_merge, so setting it here is seen by
  // the merge already under way. The flag is declared earlier in the test and outlives the sink.
  class CancelInLevels : public core::EventSink {
   public:
    explicit CancelInLevels(std::atomic<bool>& c) : c_(c) {}
    void emit(std::string_view, const core::EventPayload& p) override {
      // files take the first half of the scale: cancel once levels began
      if (p["done"].get<std::uint64_t>() >= 500) c_ = true;
    }
    std::atomic<bool>& c_;
  };
  core::AppHandle app(std::make_shared<CancelInLevels>(cancel), nullptr);
  EXPECT_EQ(error_of([&] { import_merge(app, store, other, cancel, 0, 1000, false); }), "Cancelled");
  // The files had been merged when the cancel came, so a count of 0 shows that files and levels
  // share one transaction.
  EXPECT_EQ(query_int(store, "SELECT count(*) FROM files"), 0);
  // The merge must also leave the store in write-ahead mode, whether it finishes or is cancelled.
  EXPECT_EQ(*query_text(store, "PRAGMA journal_mode"), "wal");
}

TEST(ImportMerge, ForeignFilesAreRefused) {
  TempDir dir;
  fs::path store = dir / "store.sqlite";
  open_orvan_at(store).pool->close();
  std::atomic<bool> cancel{false};
  core::AppHandle app;
  // In an SQLite URI "?" starts the parameters, "#" the fragment and "%" an escape. An unescaped
  // name would be cut short and lead to a different file.
  fs::path plain = dir / "plain #1?%.sqlite";
  run_sql(plain, "CREATE TABLE other (x)");
  EXPECT_EQ(error_of([&] { import_merge(app, store, plain, cancel, 0, 950, false); }),
            "This file isn't Orvane saved audio data.");
  fs::path trig = dir / "trigger.sqlite";
  open_orvan_at(trig).pool->close();
  // A trigger would run its own SQL during inserts into this file, which happens when a file
  // serves as the base of a merge. The extra table log is there as well, but the refusal names the
  // trigger.
  run_sql(trig, "CREATE TABLE log (x); CREATE TRIGGER t AFTER INSERT ON files BEGIN INSERT INTO log VALUES (1); END;"
                 "INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1)");
  EXPECT_EQ(error_of([&] { import_merge(app, store, trig, cancel, 0, 950, false); }),
            "This file isn't Orvane saved audio data.: it holds the trigger \u201ct\u201d");
  EXPECT_EQ(query_int(store, "SELECT count(*) FROM files"), 0);
  // A path with "#", "%" and "?" attaches correctly.
  fs::path odd = dir / "odd #1?%.sqlite";
  open_orvan_at(odd).pool->close();
  run_sql(odd, "INSERT INTO files (path, size, mtime_ns) VALUES ('/odd', 1, 1)");
  // The result is the number of files added. The same store took nothing from the two refused
  // files, so /odd is its first row.
  EXPECT_EQ(import_merge(app, store, odd, cancel, 0, 950, false), 1u);
}

TEST(Import, DirectImportMergesAndReopens) {
  StoreApp s;
  TempDir dir;
  fs::path other = dir / "exported.sqlite";
  open_orvan_at(other).pool->close();
  run_sql(other, "INSERT INTO files (path, size, mtime_ns) VALUES ('/x', 1, 1), ('/y', 1, 1)");
  // Both paths are new to the store, so files counts 2. The count below goes through the pool,
  // which shows that the store was reopened after the merge.
  ImportResult r = orvan_import(s.app(), other);
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 2);
  auto events = s.events().events();
  ASSERT_FALSE(events.empty());
  // The last event must reach the full total, or a progress display would stop short of the end.
  EXPECT_EQ(events.back().second.dump(), R"({"done":1000,"total":1000})");
  EXPECT_EQ(error_of([&] { orvan_import(s.app(), s.store_path()); }), "That's the saved audio data Orvane is using now.");
  // The failed attempts must not leave the store closed, which the pool check after them confirms.
  EXPECT_EQ(error_of([&] { orvan_import(s.app(), dir / "none.sqlite"); }),
            "couldn't read " + (dir / "none.sqlite").string() + ": No such file or directory");
  EXPECT_NE(orvan_pool(s.app()), nullptr);
}

TEST(Import, StrategyBySizeAndRoom) {
  const std::uint64_t gb = 1'000'000'000;
  // The facts build on each other: a field set for one case keeps its value in the next ones.
  StrategyFacts f;
  f.size = gb - 1;
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::Direct);
  // One billion bytes is the first size treated as large; one byte less was imported directly
  // without regard to the other facts.
  f.size = gb;
  f.store_bytes = 10;
  // The room asked for is the size plus a twentieth, here 1,050,000,000 bytes. It has to be
  // exceeded, so exactly that much still means Direct and one byte more allows LargeImport.
  f.store_free = gb + gb / 20;  // exactly the bound: no room
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::Direct);
  f.store_free = gb + gb / 20 + 1;
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::LargeImport);
  // The free space is unknown now, yet a file on the store's own volume still qualifies for
  // LargeImport.
  f.store_free.reset();
  f.same_volume_as_store = true;
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::LargeImport);
  // The store, at 2 GB, is now larger than the 1 GB file, so LargeImport no longer applies. With
  // 10 GB free in the temporary folder the file is copied there first.
  f.store_bytes = 2 * gb;
  f.temp_free = 10 * gb;
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::TemporaryCopy);
  // A file that already lies on the temporary folder's volume is read directly, without the extra
  // copy.
  f.same_volume_as_temp = true;
  EXPECT_EQ(choose_import_strategy(f), ImportStrategy::Direct);
}

// Moving by rename, by copy (across a file system boundary is not available
// in a test, so the copy path is taken when the rename target already holds
// the data under a link), onto itself through a link, and with a store file
// already in the folder.
TEST(Move, RenamesIntoAnotherFolderAndRecordsIt) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1)");
  fs::path folder = s.home() / "moved";
  fs::create_directories(folder);
  // The last two arguments decide what happens to a store already in the folder: the first of them
  // uses it, the second replaces it. With both false the folder must not hold one.
  orvan_move(s.app(), folder, false, false);
  EXPECT_EQ(orvan_open_path(s.app()), folder / "orvan.sqlite");
  EXPECT_FALSE(fs::exists(s.store_path()));
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 1);
  EXPECT_EQ(orvane::test::read_file(platform::app_data_dir() / "orvan-location.txt"), folder.string());
  // Without a single progress event the file was renamed and not copied.
  EXPECT_EQ(s.events().count(kMoveProgressEvent), 0u);
  // Back to the default folder: the location file goes.
  orvan_move(s.app(), std::nullopt, true, false);
  EXPECT_EQ(orvan_open_path(s.app()), s.store_path());
  EXPECT_FALSE(fs::exists(platform::app_data_dir() / "orvan-location.txt"));
  EXPECT_FALSE(TRANSFER_RUNNING);
}

TEST(Move, OntoItselfThroughALinkChangesNothing) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1)");
  fs::path link = s.home() / "link-to-data";
  // The two paths differ as text but lead to the same file, so comparing strings would not notice
  // it. The move below even asks to replace: taken for another store, the program's own file would
  // go to the trash.
  fs::create_directory_symlink(platform::app_data_dir(), link);
  orvan_move(s.app(), link, false, true);
  EXPECT_TRUE(fs::exists(s.store_path()));
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 1);
}

TEST(Move, ExistingStoreInTheFolder) {
  StoreApp s;
  fs::path folder = s.home() / "other";
  fs::create_directories(folder);
  open_orvan_at(folder / "orvan.sqlite").pool->close();
  run_sql(folder / "orvan.sqlite", "INSERT INTO files (path, size, mtime_ns) VALUES ('/theirs', 1, 1)");
  // Without a decision about the store found there, the move refuses and the open path stays as it
  // was.
  EXPECT_EQ(error_of([&] { orvan_move(s.app(), folder, false, false); }), folder.string() + " already has saved audio data");
  EXPECT_EQ(orvan_open_path(s.app()), s.store_path());
  // Using the store in the folder switches to it without merging: the row /theirs comes from that
  // file.
  orvan_move(s.app(), folder, true, false);
  EXPECT_EQ(orvan_open_path(s.app()), folder / "orvan.sqlite");
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE path = '/theirs'"), 1);
  EXPECT_EQ(error_of([&] { orvan_move(s.app(), s.home() / "missing", false, false); }),
            (s.home() / "missing").string() + " is not a folder");
  store::SEARCH_RUNNING = true;
  EXPECT_EQ(error_of([&] { orvan_move(s.app(), folder, false, false); }),
            "A search is running. Move the saved audio data once it has finished.");
  store::SEARCH_RUNNING = false;
}

TEST(Move, ReplaceTrashesTheFileThereAndMovesTheStoreIn) {
  StoreApp s;
  // Skips unless the trash folder lies inside the temporary home, because the move below would
  // otherwise put a file into the real trash of the person running the tests.
  if (platform::home_trash_files_dir().string().rfind(s.home().string(), 0) != 0) GTEST_SKIP();
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/mine', 1, 1)");
  fs::path folder = s.home() / "other";
  fs::create_directories(folder);
  open_orvan_at(folder / "orvan.sqlite").pool->close();
  orvan_move(s.app(), folder, false, true);
  EXPECT_EQ(orvan_open_path(s.app()), folder / "orvan.sqlite");
  // This row exists just in the moved store, so it tells that store apart from the empty one that
  // was in the folder.
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE path = '/mine'"), 1);
  EXPECT_TRUE(fs::exists(platform::home_trash_files_dir() / "orvan.sqlite"));
}

// The copy used when a rename can't move the file: progress events, and the
// copy checked before the old file goes.
TEST(Move, CopyReportsProgress) {
  TempDir dir;
  write_file(dir / "src", std::string(1000, 'x'));
  auto sink = std::make_shared<RecordingSink>();
  core::AppHandle app(sink, nullptr);
  CopyRequest move;
  move.kind = CopyKind::Move;
  copy_store_file(app, dir / "src", dir / "dst", move);
  EXPECT_EQ(orvane::test::read_file(dir / "dst"), std::string(1000, 'x'));
  auto events = sink->events();
  // One event at the start and one at the end: 1000 bytes fit into a single step of the copy.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second.dump(), R"({"copied":0,"total":1000})");
  EXPECT_EQ(events[1].second.dump(), R"({"copied":1000,"total":1000})");
  // An empty file has a total of 0, so its share of the progress can't be found by dividing by the
  // size. The reported values have to stay at the ends of the range from 100 to 200.
  write_file(dir / "empty", "");
  CopyRequest import;
  import.kind = CopyKind::Import;
  import.lo = 100;
  import.hi = 200;
  auto sink2 = std::make_shared<RecordingSink>();
  copy_store_file(core::AppHandle(sink2, nullptr), dir / "empty", dir / "dst2", import);
  for (const auto& e : sink2->events()) EXPECT_TRUE(e.second["done"] == 100 || e.second["done"] == 200);
}

}  // namespace
}  // namespace orvane::store::test

namespace orvane::store::test {
namespace {

// An SQL blob literal needs two hex digits per byte, so hex_blob(2) gives AAAA, the two bytes 0xAA
// 0xAA.
std::string hex_blob(std::size_t bytes) { return std::string(bytes * 2, 'A'); }

// Crafted files imported directly: each is merged in a bounded number of
// steps or refused with a clear text, and the store keeps what it had.
TEST(Import, CraftedFilesAreReadSafely) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string error;        // empty: imported
    // Includes the row /mine that the store holds before the import, so a refused file leaves 1.
    std::int64_t files_after;  // rows of the store afterwards
    std::uint64_t skipped;
  };
  const Case cases[] = {
      {"extreme row ids",
       [](const fs::path& f) {
         open_orvan_at(f).pool->close();
         // The row ids lie at the upper limit of 64 bits and below zero. Reading in pages by row
         // id must neither start at 0, which would lose /negative, nor step past the largest
         // value. Three rows plus /mine make 4.
         run_sql(f, "INSERT INTO files (rowid, path, size, mtime_ns) VALUES (9223372036854775807, '/top', 1, 1),"
                     " (-7, '/negative', 1, 1), (3, '/small', 1, 1)");
       },
       "", 4, 0},
      {"values of other types",
       [](const fs::path& f) {
         open_orvan_at(f).pool->close();
         // Four of these rows are skipped: the blob path, the NULL path, the text size and the
         // fractional time. /good and 42 come in, which with /mine makes 3. The levels row holding
         // text and the details row with 'two' channels bring skipped to 6.
         run_sql(f, "INSERT INTO files (path, size, mtime_ns) VALUES (x'2F626C6F62', 1, 1), (42, 1, 1), (NULL, 1, 1),"
                     " ('/text-size', 'twelve', 1), ('/real-time', 1, 1.5), ('/good', 1, 1);"
                     "INSERT INTO levels VALUES ('/lv', 1, 1, 'text, not a blob'), ('/lv2', 1, 1, x'01');"
                     "INSERT INTO details (path, size, mtime_ns, channels) VALUES ('/d', 1, 1, 'two')");
       },
       "", 3, 6},  // 42 is stored as the text '42' by the column's affinity
      {"a computed path column",
       [](const fs::path& f) {
         // A virtual column is computed whenever it is read, here 50 million characters per row
         // from a tiny file. The refusal must come from the declaration, before a path is fetched.
         run_sql(f, "CREATE TABLE files (seed TEXT, path TEXT AS (printf('%.*c', 50000000, 'x')) VIRTUAL,"
                     " size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL, dual_mono INTEGER);"
                     "INSERT INTO files (seed, size, mtime_ns) VALUES ('a', 1, 1), ('b', 1, 1)");
       },
       "This file isn't Orvane saved audio data.: its table \u201cfiles\u201d has the computed column \u201cpath\u201d", 1, 0},
      {"a table declared otherwise",
       [](const fs::path& f) {
         open_orvan_at(f).pool->close();
         run_sql(f, "ALTER TABLE files ADD COLUMN extra TEXT");
       },
       "This file isn't Orvane saved audio data.: its table \u201cfiles\u201d is not declared as a store's", 1, 0},
      {"a table a store never has",
       [](const fs::path& f) {
         open_orvan_at(f).pool->close();
         run_sql(f, "CREATE TABLE stash (x)");
       },
       "This file isn't Orvane saved audio data.: it holds the table \u201cstash\u201d", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, so that rows and events from an earlier case don't enter the
    // counts.
    StoreApp s;
    s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/mine', 1, 1)");
    TempDir dir;
    fs::path file = dir / "crafted.sqlite";
    c.make(file);
    // Taken after the file is built and before the import, to compare the bytes afterwards.
    const std::string before = orvane::test::read_file(file);
    auto start = std::chrono::steady_clock::now();
    std::string error;
    // Stays at its defaults when the import throws, which is why the refused cases expect 0
    // skipped rows.
    ImportResult r;
    try {
      r = orvan_import(s.app(), file);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.count("SELECT count(*) FROM files"), c.files_after);
    EXPECT_EQ(r.skipped, c.skipped);
    // Progress must not be reported row by row or page by page without limit.
    EXPECT_LE(s.events().count(kTransferProgressEvent), 20u);
    EXPECT_EQ(orvane::test::read_file(file), before);  // the imported file is only read
    // Every row of the store can be paged through afterwards.
    auto forget = orvan_forget_missing(s.app(), 2);
    (void)forget;
    // Rows with a path of another type have to be dropped on the way in; none may reach the store.
    EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE typeof(path) != 'text'"), 0);
  }
}

// A file of a newer version is read for the columns known here, but rows that
// expand far beyond what the file holds (a large default filled into every
// old row) stop the merge before the store grows without bound.
TEST(Import, StopsAtASizeBudgetFromTheFileSize) {
  StoreApp s;
  TempDir dir;
  fs::path file = dir / "newer.sqlite";
  make_store_at_version(file, 1);
  // ADD COLUMN doesn't rewrite existing rows: the default sits once in the schema and is supplied
  // on reading. 700 rows of 200,000 bytes would expand to 140 MB. The recorded version 99 makes
  // the file look newer than the program, so the added column alone is no ground for refusal.
  run_sql(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 700)"
                 " INSERT INTO files (path, size, mtime_ns) SELECT '/f' || i, 1, 1 FROM n;"
                 "ALTER TABLE files ADD COLUMN audio_hash BLOB DEFAULT x'" + hex_blob(200000) + "';"
                 "UPDATE orvan_migrations SET version = 99");
  // Makes sure the file really is small, as the budget is derived from its size.
  ASSERT_LT(fs::file_size(file), 2'000'000u);
  std::string error;
  try {
    orvan_import(s.app(), file);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Compares the beginning alone, because the limit that follows depends on the file size.
  EXPECT_EQ(error.rfind("stopped reading " + file.string() + ": its rows would add more than ", 0), 0u) << error;
  // The rows merged before the limit was hit are rolled back, and the size check below shows that
  // the store file didn't keep the space.
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 0);
  EXPECT_LT(fs::file_size(s.store_path()), 8'000'000u);
}

// Transfers read and write regular files only: a pipe as the imported file,
// as an export target or as the store file in a folder is refused at once,
// and the next transfer runs.
TEST(Transfers, PipesAndSideFilesAreRefused) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/mine', 1, 1)");
  TempDir dir;
  fs::path pipe = dir / "pipe.sqlite";
  // Opening a pipe normally blocks until the other end is opened too. Nobody does that here, so a
  // transfer that opened it without checking would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { orvan_import(s.app(), pipe); }), "couldn't read " + pipe.string() + ": it is not a regular file");
  EXPECT_EQ(error_of([&] { orvan_export(s.app(), pipe); }), "couldn't replace " + pipe.string() + ": it is not a regular file");
  fs::path with_pipe_log = dir / "logged.sqlite";
  open_orvan_at(with_pipe_log).pool->close();
  // The database itself is valid; the pipe takes the name of its write-ahead log, which SQLite
  // would open along with it.
  ASSERT_EQ(::mkfifo((with_pipe_log.string() + "-wal").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { orvan_import(s.app(), with_pipe_log); }),
            "couldn't replace " + with_pipe_log.string() + "-wal: it is not a regular file");
  // The side files belong to the open store: exporting over one of them would damage it, so they
  // get the same refusal as the store itself.
  for (const char* side : {"-wal", "-shm"})
    EXPECT_EQ(error_of([&] { orvan_export(s.app(), s.store_path().string() + side); }),
              "That's the saved audio data itself. Choose another name or folder.");
  fs::path folder = dir / "piped";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "orvan.sqlite").c_str(), 0600), 0);
  // The request is to use the file found in the folder, so the check has to come before that file
  // is opened as a store.
  EXPECT_EQ(error_of([&] { orvan_move(s.app(), folder, true, false); }),
            "couldn't replace " + (folder / "orvan.sqlite").string() + ": it is not a regular file");
  // Nothing was left blocked: the next transfer runs.
  EXPECT_GT(orvan_export(s.app(), dir / "fine.sqlite"), 0u);
  // No refused transfer has changed the rows or the location of the store.
  EXPECT_EQ(s.count("SELECT count(*) FROM files"), 1);
  EXPECT_EQ(orvan_open_path(s.app()), s.store_path());
}

// A store file found in the target folder is checked as an imported file is
// before it is used.
TEST(Move, AnExistingFileThatIsNotAStoreIsNotUsed) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/mine', 1, 1)");
  fs::path folder = s.home() / "other";
  fs::create_directories(folder);
  // Starts from a genuine store and adds a trigger, so the tables alone would pass and the whole
  // schema has to be inspected.
  open_orvan_at(folder / "orvan.sqlite").pool->close();
  run_sql(folder / "orvan.sqlite", "CREATE TABLE log (x);"
                                    "CREATE TRIGGER t AFTER INSERT ON files BEGIN INSERT INTO log VALUES (1); END;");
  const std::string before = orvane::test::read_file(folder / "orvan.sqlite");
  EXPECT_EQ(error_of([&] { orvan_move(s.app(), folder, true, false); }),
            "This file isn't Orvane saved audio data.: it holds the trigger \u201ct\u201d");
  EXPECT_EQ(orvan_open_path(s.app()), s.store_path());
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE path = '/mine'"), 1);
  // Equal bytes show that the file was checked without being migrated or otherwise written to.
  EXPECT_EQ(orvane::test::read_file(folder / "orvan.sqlite"), before);
}

// The move and the location change are one step: when the location file
// can't be written, the data goes back where the location still points.
TEST(Move, AnUnwritableLocationFileLeavesTheDataWhereItWas) {
  StoreApp s;
  s.exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/mine', 1, 1)");
  fs::path folder = s.home() / "moved";
  fs::create_directories(folder);
  // A folder in the location file's place: it can't be written, not even by root.
  fs::create_directories(platform::app_data_dir() / "orvan-location.txt");
  const std::string error = error_of([&] { orvan_move(s.app(), folder, false, false); });
  // The text names the wanted folder and the one the data stays in. The system's reason follows
  // and varies, so only the part before it is compared.
  EXPECT_EQ(error.rfind("could not move saved audio data to " + folder.string() + "; it stays in " +
                            platform::app_data_dir().string() + ": ",
                        0),
            0u)
      << error;
  // Together these checks show that the file is back: present at the old path, absent from the new
  // folder, open there and with its row.
  EXPECT_TRUE(fs::exists(s.store_path()));
  EXPECT_FALSE(fs::exists(folder / "orvan.sqlite"));
  EXPECT_EQ(orvan_open_path(s.app()), s.store_path());
  EXPECT_EQ(s.count("SELECT count(*) FROM files WHERE path = '/mine'"), 1);
  // The flag must be cleared on the failing path too, or later transfers would be taken for
  // running ones.
  EXPECT_FALSE(TRANSFER_RUNNING);
}

}  // namespace
}  // namespace orvane::store::test
