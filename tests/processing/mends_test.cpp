// The safety copy's name and making, archive places, permission wording,
// duration texts and Soundminer's picture caches.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "database/catalogue.h"
#include "processing/disposal_lookups.h"
#include "processing/file_disposal.h"
#include "processing/picture_caches.h"
#include "processing/safety_copy.h"
#include "support/temp_dir.h"

namespace orvane::processing {
namespace {

namespace fs = std::filesystem;

// Returns -1 when the table can't be read, so a broken file is never mistaken for an empty table,
// which gives 0.
std::int64_t count_rows(const fs::path& db, const char* table) {
  sqlite3* h = nullptr;
  sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(h, fmt::format("SELECT COUNT(*) FROM {}", table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return n;
}

TEST(SafetyCopyName, OnlyTheLastSqliteOfTheNameChanges) {
  struct Case {
    std::string source, tag, copy;
  };
  // The tag goes before the last ".sqlite" of the file name, otherwise before the extension,
  // otherwise at the end. Folder names containing ".sqlite" are left alone, and the leading dot of
  // ".hidden" does not count as an extension.
  const std::vector<Case> cases{
      {"/Users/me/Databases/Library.sqlite", "thinned", "/Users/me/Databases/Library_thinned.sqlite"},
      {"/Lib.sqlite/Sounds.sqlite.sqlite", "t", "/Lib.sqlite/Sounds.sqlite_t.sqlite"},
      {"/data/My.sqlite Library.sqlite", "x", "/data/My.sqlite Library_x.sqlite"},
      {"/data/Library.db", "thinned", "/data/Library_thinned.db"},
      {"/data/Library", "thinned", "/data/Library_thinned"},
      {"/data/.hidden", "t", "/data/.hidden_t"},
      {"Library.sqlite", "v2 (safe)", "Library_v2 (safe).sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(safety_copy_path(c.source, c.tag), c.copy) << c.source;
  // The explicit length of 5 keeps the NUL byte and the "x" after it; built from the literal
  // alone, the string would end at "nul" and be a valid tag.
  for (const std::string& bad : std::vector<std::string>{"", "a/b", "..", ".", "x\ny", std::string("nul\0x", 5)}) {
    EXPECT_THROW(safety_copy_path("/d/Library.sqlite", bad), SafetyCopyError) << bad;
  }
}

TEST(SafetyCopy, ConsistentCopyOfALiveWriteAheadLogAndStaleSideFilesGone) {
  test::TempDir dir;
  const fs::path source = dir / "Library.sqlite";
  test::run_sql(source, "CREATE TABLE justinmetadata (recid INTEGER, FilePath TEXT);");
  // A writer that keeps its log: rows live only in the -wal file.
  sqlite3* w = nullptr;
  // This connection stays open until the copy is made. Closing the last connection would move the
  // log into the database and delete it, and the zero autocheckpoint stops that happening earlier,
  // so a plain file copy would miss the three rows.
  sqlite3_open(source.c_str(), &w);
  sqlite3_exec(w, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                  "INSERT INTO justinmetadata VALUES (1,'/a.wav'),(2,'/b.wav'),(3,'/c.wav');",
               nullptr, nullptr, nullptr);
  ASSERT_TRUE(fs::exists(dir / "Library.sqlite-wal"));
  // An earlier copy with a stale log that would otherwise be replayed.
  const fs::path copy = dir / "Library_thinned.sqlite";
  // None of these three files is valid SQLite, so the row count below can only come out right if
  // the old copy was replaced as a whole.
  test::write_file(copy, "old copy");
  test::write_file(dir / "Library_thinned.sqlite-wal", "stale log");
  test::write_file(dir / "Library_thinned.sqlite-shm", "stale index");

  EXPECT_EQ(make_safety_copy(source.string(), "thinned"), copy.string());
  sqlite3_close(w);
  // The side files are checked before count_rows opens the copy, since opening a database in
  // write-ahead mode can itself create them.
  EXPECT_FALSE(fs::exists(dir / "Library_thinned.sqlite-wal"));
  EXPECT_FALSE(fs::exists(dir / "Library_thinned.sqlite-shm"));
  EXPECT_FALSE(fs::exists(dir / ".write_test_tmp"));
  EXPECT_EQ(count_rows(copy, "justinmetadata"), 3);
  // No working file with "orvane-copy" in its name may remain beside the finished copy.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("orvane-copy"), std::string::npos) << e.path();
}

TEST(SafetyCopy, RefusalsLeaveTheSourceAlone) {
  test::TempDir dir;
  const fs::path source = dir / "Library.sqlite";
  test::run_sql(source, "CREATE TABLE justinmetadata (recid INTEGER);INSERT INTO justinmetadata VALUES (1);");
  // Turns a refusal into its message and a successful copy into an empty string. Any other
  // exception type escapes and fails the test.
  const auto text = [&](const std::string& src, const std::string& tag) {
    try {
      make_safety_copy(src, tag);
    } catch (const SafetyCopyError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(text((dir / "Missing.sqlite").string(), "t"), "Source database not found: " + (dir / "Missing.sqlite").string());
  EXPECT_NE(text(source.string(), "sub/dir").find("can't be part of a file name"), std::string::npos);
  // A link named like the copy that points back at the source: never copied onto.
  fs::create_symlink(source, dir / "Library_t.sqlite");
  EXPECT_NE(text(source.string(), "t").find("would be the database itself"), std::string::npos);
  // The link and the source are one file, so writing through the link would have destroyed this
  // row.
  EXPECT_EQ(count_rows(source, "justinmetadata"), 1);
}

TEST(ArchivePlace, MirrorsThePathAndNeverLeavesTheFolder) {
  struct Case {
    std::string path, expected;
  };
  // The "/Volumes" prefix is dropped so that the drive name comes first under the archive, while
  // other absolute paths are kept whole. A ".." is resolved inside the path but can't climb above
  // the archive folder: "/a/./b/../c.wav" becomes "a/c.wav", and the surplus steps of
  // "../../x.wav" are discarded.
  const std::vector<Case> cases{
      {"/Volumes/SFX Drive/Rain/rain 01.wav", "/Archive/SFX Drive/Rain/rain 01.wav"},
      {"/Users/me/Library/x.wav", "/Archive/Users/me/Library/x.wav"},
      {"//home/a.wav", "/Archive/home/a.wav"},
      {"/Volumes/../../etc/passwd", "/Archive/etc/passwd"},
      {"/media/../../../x.wav", "/Archive/x.wav"},
      {"../../x.wav", "/Archive/x.wav"},
      {"/a/./b/../c.wav", "/Archive/a/c.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_path_under("/Archive", c.path), fs::path(c.expected)) << c.path;
}

TEST(ArchivePlace, AnEarlierArchivedFileIsNeverReplaced) {
  test::TempDir dir;
  const fs::path archive = dir / "Archive";
  const fs::path file = dir / "Sounds" / "Rain.wav";
  fs::create_directories(file.parent_path());
  // mirror_path_under only works out the mirrored place; archive_destination, called further down,
  // also looks at what is already there and picks a free name.
  const fs::path first = mirror_path_under(archive, file);
  fs::create_directories(first.parent_path());
  test::write_file(first, "archived before");
  test::write_file(first.parent_path() / "Rain (2).wav", "archived before too");
  test::write_file(file, "new");
  const fs::path dest = archive_destination(archive, file);
  // "Rain.wav" and "Rain (2).wav" are both taken, so the numbering goes on to 3.
  EXPECT_EQ(dest, first.parent_path() / "Rain (3).wav");
  // move_file returns an optional problem, so an empty result means the file was moved.
  EXPECT_FALSE(move_file(file, dest).has_value());
  EXPECT_EQ(test::read_file(first), "archived before");
  EXPECT_EQ(test::read_file(dest), "new");
  // A move onto an existing file is refused and leaves both.
  test::write_file(file, "again");
  EXPECT_TRUE(move_file(file, first).has_value());
  EXPECT_EQ(test::read_file(first), "archived before");
  EXPECT_EQ(test::read_file(file), "again");
}

TEST(PermissionWording, DatabaseAndFileTexts) {
  struct Case {
    std::string text;
    bool database, file;
  };
  // The two checks differ on purpose in what they accept: a locked or readonly database counts
  // only for is_permission_error, "Operation not permitted" only for is_permission_problem. Both
  // ignore letter case, and a missing table is neither.
  const std::vector<Case> cases{
      {"error returned from database: (code: 8) attempt to write a readonly database", true, false},
      {"error returned from database: (code: 5) database is locked", true, false},
      {"error returned from database: (code: 1) no such table: justinmetadata", false, false},
      {"Permission Denied (os error 13)", true, true},
      {"Error removing file: Operation not permitted", false, true},
      {"ACCESS DENIED", true, true},
      {"Unauthorized", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_permission_error(c.text), c.database) << c.text;
    EXPECT_EQ(is_permission_problem(c.text), c.file) << c.text;
  }
  // The mark is added only to texts that read as a permission error; others pass through
  // unchanged.
  EXPECT_EQ(with_permission_mark("x: readonly"), "PERMISSION_ERROR: x: readonly");
  EXPECT_EQ(with_permission_mark("x: no such table"), "x: no such table");
}

TEST(RowValues, DurationTextsAndFrames) {
  // Durations are cut to the millisecond, not rounded, so 59.9999 stays at 00:59.999 and never
  // becomes a full minute. Minutes run past 59 because there is no hour field: 3723.5 seconds is
  // 62 minutes and 3.5 seconds. Negative lengths become zero.
  const std::vector<std::pair<double, std::string>> cases{
      {61.2345, "01:01.234"}, {3723.5, "62:03.500"}, {-1, "00:00.000"}, {0.0009, "00:00.000"}, {59.9999, "00:59.999"}};
  std::vector<std::pair<std::uint64_t, double>> trimmed;
  std::map<std::uint64_t, std::uint64_t> frames;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    trimmed.emplace_back(i + 1, cases[i].first);
    // Frame counts are looked up by record id, so each id gets its own value (1000, 2000 and so
    // on) to show a mix-up.
    frames[i + 1] = 1000 * (i + 1);
  }
  const auto rows = trimmed_id_seconds(trimmed, frames);
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].duration, cases[i].second);
    EXPECT_EQ(rows[i].id, i + 1);
    EXPECT_EQ(rows[i].frames, 1000 * (i + 1));
  }
  // Each job maps a record id to its new rate and frame count. The ids are passed as 6, 5 to show
  // that the answer follows the order of the list, not that of the ids or the unordered map.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> jobs{{5, {48000, 96000}}, {6, {44100, 1}}};
  const auto ds = downsampled_id_rate({6, 5}, jobs);
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].id, 6u);
  EXPECT_EQ(ds[0].rate, 44100u);
  EXPECT_EQ(ds[1].frames, 96000u);
}

TEST(ExistingFiles, MissingOnesDroppedInOrder) {
  test::TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back((dir / fmt::format("{}.wav", i)).string());
    // Only files 0, 2 and 4 are written, so gaps lie between the ones that must be kept.
    if (i % 2 == 0) test::write_file(paths.back(), "x");
  }
  // The work may finish in any order, but the result has to keep the order of the input.
  EXPECT_EQ(check_files_parallel(paths), (std::vector<std::string>{paths[0], paths[2], paths[4]}));
  EXPECT_TRUE(check_files_parallel({}).empty());
}

TEST(PictureCaches, KeysAndRunsOverTheCachesThatExist) {
  EXPECT_EQ(path_hash("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Composed and decomposed accents are different paths.
  EXPECT_NE(path_hash("/S/caf\xc3\xa9.wav"), path_hash("/S/cafe\xcc\x81.wav"));

  test::TempDir dir;
  const fs::path caches = dir / "Caches";
  fs::create_directories(caches);
  std::vector<std::string> changed;
  std::string rows;
  for (int i = 0; i < 1001; ++i) {
    changed.push_back(fmt::format("/Volumes/SFX/file {}.wav", i));
    // Rows are keyed by the hash of the path, not the path itself, so the test has to store what
    // path_hash gives for the same text.
    rows += fmt::format("INSERT INTO xrays VALUES ('{}');", path_hash(changed.back()));
  }
  // Only xray.sqlite, and without its second table; one row of an unchanged file.
  test::run_sql(caches / "xray.sqlite", "CREATE TABLE xrays (filepathhash TEXT); BEGIN;" + rows +
                                            "INSERT INTO xrays VALUES ('" + path_hash("/kept.wav") + "'); COMMIT;");
  // The answer counts deleted rows: all 1001 changed files go, and the row of "/kept.wav" is the
  // one left.
  EXPECT_EQ(forget_cached_pictures_in(caches, changed), 1001u);
  EXPECT_EQ(count_rows(caches / "xray.sqlite", "xrays"), 1);
  // A cache that was not there must not be created by the attempt to clean it.
  EXPECT_FALSE(fs::exists(caches / "waveforms.sqlite"));
  // A missing caches folder and an empty list of changes both count as nothing to do, not as
  // errors.
  EXPECT_EQ(forget_cached_pictures_in(dir / "Nowhere", changed), 0u);
  EXPECT_EQ(forget_cached_pictures_in(caches, {}), 0u);
}

}  // namespace
}  // namespace orvane::processing
