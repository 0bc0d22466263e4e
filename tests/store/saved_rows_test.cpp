#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "store/audio_rows.h"
#include "store/open_store.h"
#include "store/path_key.h"
#include "store/saved_details.h"
#include "store/saved_rows.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::TempDir;
using orvane::test::write_file;

class SavedRows : public ::testing::Test {
 protected:
  void SetUp() override { open_ = open_orvan_at(dir_ / "orvan.sqlite"); }
  void TearDown() override { open_.pool->close(); }
  Pool& pool() { return *open_.pool; }
  std::string row(const std::string& path) {
    auto conn = pool().acquire();
    Statement st = conn->prepare(
        "SELECT size, mtime_ns, coalesce(dual_mono, 'n'), CASE WHEN fingerprint IS NULL THEN 'n' ELSE hex(fingerprint) END, "
        "coalesce(fingerprint_version, 'n'), CASE WHEN audio_hash IS NULL THEN 'n' ELSE hex(audio_hash) END FROM files WHERE path = ?");
    st.bind(1, path);
    if (!st.step()) return "none";
    std::string out;
    for (int i = 0; i < 6; ++i) out += (i ? "|" : "") + st.text(i);
    return out;
  }
  void exec(const std::string& sql) { pool().acquire()->exec(sql); }
  std::int64_t count(const std::string& sql) { return pool().acquire()->query_int(sql).value_or(-1); }

  TempDir dir_;
  OpenOrvan open_;
};

// The freshness rule of the dual-mono writer: an unchanged signature keeps
// the other analysis, a changed size or time clears it.
TEST_F(SavedRows, DualMonoVerdictsKeepOrClearByFreshness) {
  exec("INSERT INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash) VALUES ('/same', 10, 100, NULL, x'AA', 3, x'BB'),"
       " ('/size', 10, 100, NULL, x'AA', 3, x'BB'), ('/time', 10, 100, 0, x'AA', 3, x'BB')");
  save_dual_mono_results(pool(), {{"/same", 10, 100, 1}, {"/size", 11, 100, 0}, {"/time", 10, 101, 2}, {"/new", 5, 6, 1}});
  EXPECT_EQ(row("/same"), "10|100|1|AA|3|BB");
  EXPECT_EQ(row("/size"), "11|100|0|n|n|n");
  EXPECT_EQ(row("/time"), "10|101|2|n|n|n");
  EXPECT_EQ(row("/new"), "5|6|1|n|n|n");
}

TEST_F(SavedRows, AFailingRowSavesNothingOfTheList) {
  std::vector<DualMonoRow> rows = {{"/a", 1, 1, 0}, {"/b", 1, 1, 1}, {"/c", 1, 1, 7}, {"/d", 1, 1, 0}, {"/e", 1, 1, 2}};
  EXPECT_THROW(save_dual_mono_results(pool(), rows), SqliteError);
  EXPECT_EQ(count("SELECT count(*) FROM files"), 0);
}

// A batch of the content scan: a kind whose list fails is dropped alone and
// logged once; the kinds before and after it are all written.
TEST_F(SavedRows, AFailingKindOfABatchLosesOnlyItsOwnRows) {
  LogCapture log;
  const std::vector<std::uint8_t> hash(16, 0x5A);
  PendingSaves batch;
  batch.fingerprints = {{"/a", 1, 2, std::vector<std::uint8_t>{0xF1}}, {"/b", 3, 4, std::nullopt}};
  batch.dual_mono = {{"/a", 1, 2, 1}, {"/b", 3, 4, 9}};  // 9 breaks the table's check: the whole list fails
  batch.audio_hashes = {{"/a", 1, 2, hash}, {"/b", 3, 4, {}}};
  batch.levels = {{"/a", 1, 2, {0x03, 0x07}}, {"/b", 3, 4, {}}};
  batch.block_hashes = {{"/a", 1, 2, {0xB0, 0xB1}}};
  save_audio_hashes_and_levels(std::move(batch), &pool(), 3);
  std::string hash_hex;
  for (int i = 0; i < 16; ++i) hash_hex += "5A";
  EXPECT_EQ(row("/a"), "1|2|n|F1|3|" + hash_hex);
  EXPECT_EQ(row("/b"), "3|4|n||3|");
  EXPECT_EQ(count("SELECT count(*) FROM levels"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM levels WHERE path = '/a' AND size = 1 AND mtime_ns = 2 AND data = x'0307'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM files WHERE path = '/a' AND block_hash = x'B0B1'"), 1);
  std::size_t warned = 0;
  for (const auto& line : log.lines())
    if (line.find("Could not save") != std::string::npos) ++warned;
  EXPECT_EQ(warned, 1U);
  EXPECT_TRUE(log.contains("Could not save dual mono results: "));
}

TEST_F(SavedRows, DetailsReplaceEarlierRowsAndUnreadableHeadersAreNull) {
  save_file_details(pool(), std::vector<DetailsRow>{{"/x.wav", 1, 2, HeaderDetails{"00:01.000", 2, 24, 48000, "desc", "2020-01-01"}}});
  save_file_details(pool(), std::vector<DetailsRow>{{"/x.wav", 3, 4, std::nullopt}});
  EXPECT_EQ(count("SELECT count(*) FROM details WHERE path = '/x.wav' AND size = 3 AND duration IS NULL AND "
                  "channels IS NULL AND bwdate IS NULL AND description IS NULL"),
            1);
}

// Two files whose names differ only in bytes that are not UTF-8, of one size
// and time: each keeps its own saved details.
TEST_F(SavedRows, NamesDifferingOnlyInBytesThatAreNotUtf8KeepTheirOwnRows) {
  const std::string e = store::nfc_path_string(std::string("/Lib/Caf\xe9.wav"));
  const std::string g = store::nfc_path_string(std::string("/Lib/Caf\xe8.wav"));
  save_file_details(pool(), std::vector<DetailsRow>{{e, 10, 20, HeaderDetails{"00:01.000", 2, 24, 48000, "e", ""}},
                                                   {g, 10, 20, HeaderDetails{"00:09.000", 1, 16, 44100, "g", ""}}});
  const auto got = read_saved_details(pool(), {{e, 10, 20}, {g, 10, 20}});
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got.at(e) && got.at(g));
  EXPECT_EQ(got.at(e)->description, "e");
  EXPECT_EQ(got.at(e)->channels, 2u);
  EXPECT_EQ(got.at(g)->description, "g");
  EXPECT_EQ(got.at(g)->sample_rate, 44100u);
}

TEST_F(SavedRows, LevelsAreReadInBatchesOf500AndStaleRowsIgnored) {
  std::vector<store::FileSignature> sigs;
  {
    auto conn = pool().acquire();
    Transaction tx(*conn);
    Statement st = conn->prepare("INSERT INTO levels VALUES (?, ?, ?, ?)");
    for (int i = 0; i < 1001; ++i) {
      std::string key = "/l/" + std::to_string(i);
      st.reset();
      // Every third row was made for another modification time.
      st.bind(1, key).bind(2, 10).bind(3, i % 3 == 0 ? 999 : 1).bind_blob(4, std::vector<std::uint8_t>{1, 2});
      st.run();
      sigs.push_back({key, 10, 1});
    }
    tx.commit();
  }
  std::vector<int> batch_sizes;
  auto conn = pool().acquire();
  sqlite3_trace_v2(
      conn->raw(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) -> int {
        std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
        if (sql.find("FROM levels WHERE path IN") != std::string::npos)
          static_cast<std::vector<int>*>(ctx)->push_back(
              static_cast<int>(std::count(sql.begin(), sql.end(), '?')));
        return 0;
      },
      &batch_sizes);
  { auto hold = std::move(conn); }  // back to the pool: the only idle connection
  auto levels = load_saved_levels(pool(), sigs);
  EXPECT_EQ(batch_sizes, (std::vector<int>{500, 500, 1}));
  EXPECT_EQ(levels.size(), 1001u - 334u);
  EXPECT_FALSE(levels.count("/l/0"));
  EXPECT_EQ(levels.at("/l/1"), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(load_saved_levels(pool(), {}).empty());
}

TEST_F(SavedRows, ForgettingCountsFilesRowsOnly) {
  exec("INSERT INTO files (path, size, mtime_ns) VALUES ('/a', 1, 1); INSERT INTO levels VALUES ('/a', 1, 1, x'');"
       "INSERT INTO details (path, size, mtime_ns) VALUES ('/a', 1, 1), ('/only-details', 1, 1)");
  EXPECT_EQ(forget_saved_paths(pool(), {}), 0u);
  EXPECT_EQ(forget_saved_paths(pool(), {"/only-details"}), 0u);
  EXPECT_EQ(forget_saved_paths(pool(), {"/a", "/missing"}), 1u);
  EXPECT_EQ(count("SELECT (SELECT count(*) FROM files) + (SELECT count(*) FROM levels) + (SELECT count(*) FROM details)"), 0);
}

TEST_F(SavedRows, IndexSourceFollowsTheLookupIndex) {
  EXPECT_EQ(saved_files_source(pool()), "files");
  exec("CREATE INDEX files_saved ON files (path, size, mtime_ns, dual_mono, fingerprint_version, audio_hash)");
  EXPECT_EQ(saved_files_source(pool()), "files INDEXED BY files_saved");
  auto other = open_orvan_at(dir_ / "other.sqlite");
  other.pool->close();
  EXPECT_FALSE(saved_index_exists(*other.pool));  // a closed pool answers false
}

TEST(MovedFiles, MatchingCases) {
  TempDir dir;
  write_file(dir / "still-here.wav", "x");
  const std::string gone = (dir / "old" / "a.wav").string();
  const std::string gone_twin = (dir / "old2" / "a.wav").string();
  NewFileMap new_files;
  new_files[{10, 5}] = {{(dir / "new" / "a.wav").string(), "a.wav"}, {(dir / "new" / "renamed.wav").string(), "renamed.wav"}};
  new_files[{20, 5}] = {{(dir / "copy" / "still-here.wav").string(), "still-here.wav"}};
  new_files[{30, 5}] = {{"/Volumes/OrvaneNoSuchDrive2/new/b.wav", "b.wav"}};
  std::vector<SavedEntry> saved = {
      {gone, 10, 5},
      {gone_twin, 10, 5},                                  // same size, time and name: the first one wins
      {(dir / "still-here.wav").string(), 20, 5},          // still there: no pair
      {"/Volumes/OrvaneNoSuchDrive/b.wav", 30, 5},         // on a drive that is not connected
      {(dir / "unpaired.wav").string(), 99, 5},            // no new file of that size and time
  };
  auto moves = match_moved_files(saved, new_files);
  std::vector<MovedFile> expected = {
      {gone, (dir / "new" / "a.wav").string(), true},
      {"/Volumes/OrvaneNoSuchDrive/b.wav", "/Volumes/OrvaneNoSuchDrive2/new/b.wav", false},
  };
  EXPECT_EQ(moves, expected);
}

// With a content check, a pair the check refuses is no move, and the new
// file may still be taken by a later saved row that passes.
TEST(MovedFiles, TheContentCheckDecidesBetweenRowsOfTheSameSizeTimeAndName) {
  TempDir dir;
  const std::string first = (dir / "a" / "Door.wav").string();
  const std::string second = (dir / "b" / "Door.wav").string();
  const std::string other = (dir / "c" / "Knock.wav").string();
  const std::string found = (dir / "new" / "Door.wav").string();
  const std::string found_knock = (dir / "new" / "Knock.wav").string();
  NewFileMap new_files;
  new_files[{10, 5}] = {{found, "Door.wav"}, {found_knock, "Knock.wav"}};
  const std::vector<SavedEntry> saved = {{first, 10, 5}, {second, 10, 5}, {other, 10, 5}};
  std::vector<std::pair<std::string, std::string>> asked;
  const auto same = [&](const std::string& old_key, const std::string& new_key) {
    asked.emplace_back(old_key, new_key);
    return old_key == second;  // only the second Door row is that file; Knock is no file's
  };
  EXPECT_EQ(match_moved_files(saved, new_files, same), (std::vector<MovedFile>{{second, found, true}}));
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{first, found}, {second, found}, {other, found_knock}}));
}

// A file whose path is not UTF-8 is followed by the bytes of its name, from a
// Latin-1 folder to a plain one and back.
TEST(MovedFiles, NamesThatAreNotUtf8AreFollowed) {
  TempDir dir;
  const std::string old_key = store::nfc_path_string(dir / "Caf\xe9" / "Verre bris\xe9.wav");
  const std::string new_key = store::nfc_path_string(dir / "Sorted" / "Verre bris\xe9.wav");
  const std::string back_key = store::nfc_path_string(dir / "Caf\xe8" / "a.wav");
  ASSERT_NE(old_key.find('\0'), std::string::npos);
  EXPECT_EQ(store::key_file_name(old_key), "Verre bris\xe9.wav");
  EXPECT_EQ(store::key_file_name((dir / "Sorted" / "a.wav").string()), "a.wav");
  EXPECT_EQ(store::key_file_name("/a/"), std::nullopt);
  NewFileMap new_files;
  new_files[{10, 5}] = {{new_key, store::key_file_name(new_key)}};
  new_files[{20, 5}] = {{back_key, store::key_file_name(back_key)}};
  const std::vector<SavedEntry> saved = {{old_key, 10, 5}, {(dir / "Plain" / "a.wav").string(), 20, 5}};
  const std::vector<MovedFile> expected = {{old_key, new_key, true}, {(dir / "Plain" / "a.wav").string(), back_key, true}};
  EXPECT_EQ(match_moved_files(saved, new_files), expected);
}

// A saved key in NFC whose file is on disk in decomposed form is not gone.
TEST(MovedFiles, DecomposedNameOnDiskIsStillThere) {
  TempDir dir;
  fs::path real = dir / "Cafe\xcc\x81.wav";
  write_file(real, "x");
  std::string key = (dir / "Caf\xc3\xa9.wav").string();
  NewFileMap new_files;
  new_files[{1, 1}] = {{(dir / "elsewhere" / "Caf\xc3\xa9.wav").string(), "Caf\xc3\xa9.wav"}};
  EXPECT_TRUE(match_moved_files({{key, 1, 1}}, new_files).empty());
}

}  // namespace
}  // namespace orvane::store::test
