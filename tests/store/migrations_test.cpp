/*
 * Checks how opening a store brings its schema to version 12, or refuses to. Several tests build a
 * file at an older version, write rows or tamper with its migration table by plain SQL, open it
 * with open_orvan_at, and then compare the remaining rows or the error text. Pools are closed
 * before the file is queried by path again. Two further tests pin the migration texts through
 * their checksums, because a store records the checksum of each applied migration and is refused
 * once the built-in text no longer matches it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "store/migrations.h"
#include "store/open_store.h"
#include "store/store_error.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::read_file;
using orvane::test::TempDir;

TEST(Migrations, FreshFileGetsTwelveRecordedVersions) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  OpenOrvan open = open_orvan_at(db);
  EXPECT_EQ(open_store_schema(open), 12);
  open.pool->close();
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM orvan_migrations WHERE success = 1"), 12);
  // The minimum speaks for the whole table: a single checksum shorter than 48 bytes would pull it
  // down.
  EXPECT_EQ(query_int(db, "SELECT min(length(checksum)) FROM orvan_migrations"), 48);
  EXPECT_EQ(query_int(db, "SELECT min(execution_time) >= 0 FROM orvan_migrations"), 1);
  EXPECT_EQ(query_int(db, "PRAGMA auto_vacuum"), 2);
  // WAL mode is stored in the file, so it is still reported after the pool that chose it has
  // closed.
  EXPECT_EQ(*query_text(db, "PRAGMA journal_mode"), "wal");
  // A second opening applies nothing.
  OpenOrvan again = open_orvan_at(db);
  again.pool->close();
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM orvan_migrations"), 12);
}

TEST(Migrations, DualMonoCheckRefusesOtherValues) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  open_orvan_at(db).pool->close();
  // The table's own check refuses the 3, so the rule holds for plain SQL as well; 0, 1, 2 and NULL
  // are accepted.
  EXPECT_THROW(run_sql(db, "INSERT INTO files (path, size, mtime_ns, dual_mono) VALUES ('/a', 1, 1, 3)"),
               SqliteError);
}

// Rows written at an older schema, then what the later migrations leave.
TEST(Migrations, UpgradesFromOlderSchemas) {
  struct Case {
    int from;
    // Inserts without a column list must match the schema at `from` exactly: files takes six
    // values at versions 2 to 4 and seven at 9 and 11.
    std::string setup;
    std::string query;
    // -1, which no count can give, marks the case whose answer is text.
    std::int64_t expected;
  };
  // From 4, only the row with verdict 1 keeps it, so migration 5 drops the 0s and migration 4 the
  // 1s. From 9, each fact has its own weight: three files checks and two levels checks give 5, the
  // surviving '/z.aif' details row without a bwdate gives 10, and one details row in total gives
  // 100, so 115. A '.wav' or '.BWF' details row left behind would add another 100.
  const std::vector<Case> cases = {
      {2, "INSERT INTO files VALUES ('/a.wv', 1, 1, 1, x'01', 3)",
       "SELECT (dual_mono IS NULL) + (fingerprint IS NULL) * 2 FROM files", 3},
      {3,
       "INSERT INTO files VALUES ('/a.wav', 1, 1, 0, NULL, NULL), ('/b.wav', 1, 1, 1, NULL, NULL),"
       " ('/c.wav', 1, 1, 2, NULL, NULL)",
       "SELECT group_concat(coalesce(dual_mono, 'n'), '') FROM (SELECT dual_mono FROM files ORDER BY path)",
       -1},
      {4, "INSERT INTO files VALUES ('/a.wav', 1, 1, 0, NULL, NULL), ('/b.wav', 1, 1, 1, NULL, NULL)",
       "SELECT count(*) FROM files WHERE dual_mono = 1", 1},
      {9,
       "INSERT INTO files VALUES ('/a.aif', 1, 1, 2, x'', 3, x''), ('/b.aiff', 1, 1, 0, x'01', 3, x'02'),"
       " ('/c.wav', 1, 1, 2, x'', 3, x'');"
       "INSERT INTO levels VALUES ('/a.aif', 1, 1, x''), ('/c.wav', 1, 1, x'');"
       "INSERT INTO details VALUES ('/x.wav', 1, 1, '1', 2, 24, 48000, 'd'), ('/y.BWF', 1, 1, NULL, NULL, NULL, NULL, NULL),"
       " ('/z.aif', 1, 1, '1', 2, 24, 48000, 'd')",
       "SELECT (SELECT count(*) FROM files WHERE path = '/a.aif' AND dual_mono IS NULL AND fingerprint IS NULL"
       "   AND fingerprint_version IS NULL AND audio_hash IS NULL)"
       " + (SELECT count(*) FROM files WHERE path = '/b.aiff' AND dual_mono = 0 AND length(fingerprint) = 1)"
       " + (SELECT count(*) FROM files WHERE path = '/c.wav' AND dual_mono = 2 AND length(fingerprint) = 0)"
       " + (SELECT count(*) FROM levels WHERE path = '/c.wav') + (SELECT count(*) FROM levels)"
       " + (SELECT count(*) FROM details WHERE path = '/z.aif' AND bwdate IS NULL) * 10"
       " + (SELECT count(*) FROM details) * 100",
       1 + 1 + 1 + 1 + 1 + 10 + 100},
      // Rows saved before block hashes were kept keep everything and have none.
      {11, "INSERT INTO files VALUES ('/a.wav', 7, 8, 0, x'01', 3, x'02')",
       "SELECT count(*) FROM files WHERE path = '/a.wav' AND size = 7 AND mtime_ns = 8 AND dual_mono = 0"
       " AND fingerprint = x'01' AND fingerprint_version = 3 AND audio_hash = x'02' AND block_hash IS NULL",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    TempDir dir;
    fs::path db = dir / "orvan.sqlite";
    make_store_at_version(db, c.from);
    run_sql(db, c.setup);
    OpenOrvan open = open_orvan_at(db);
    EXPECT_EQ(open_store_schema(open), 12);
    open.pool->close();
    if (c.expected == -1)
      EXPECT_EQ(*query_text(db, c.query), "nn2");  // 0 and 1 forgotten by 4 and 5, 2 kept
    else
      EXPECT_EQ(query_int(db, c.query), c.expected);
  }
}

TEST(Migrations, RefusedStoresAreLeftByteIdentical) {
  struct Case {
    std::string name;
    std::string edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"edited", "UPDATE orvan_migrations SET checksum = x'00' WHERE version = 3",
       "could not migrate {}: migration 3 was previously applied but has been modified"},
      {"newer",
       "INSERT INTO orvan_migrations (version, description, success, checksum, execution_time)"
       " VALUES (13, 'later', TRUE, x'00', 0)",
       "could not migrate {}: migration 13 was previously applied but is missing in the resolved migrations"},
      {"unfinished", "UPDATE orvan_migrations SET success = FALSE WHERE version = 9",
       "could not migrate {}: migration 9 is partially applied; fix and remove row from `orvan_migrations` table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path db = dir / "orvan.sqlite";
    // Version 9 leaves migrations 10 to 12 pending, and the '.aif' row below is one they would
    // alter. An opening that migrated first and refused afterwards would therefore change the
    // bytes.
    make_store_at_version(db, 9);
    run_sql(db, "INSERT INTO files VALUES ('/a.aif', 1, 1, 2, x'', 3, x'')");
    run_sql(db, c.edit);
    // The journal mode is also recorded in the file header, so an opening that switched to WAL
    // before refusing would show up in the comparison too.
    run_sql(db, "PRAGMA journal_mode = DELETE");  // fold everything into the file
    const std::string before = read_file(db);
    try {
      open_orvan_at(db);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
      std::string expected = c.error;
      expected.replace(expected.find("{}"), 2, db.string());
      EXPECT_EQ(e.what(), expected);
    }
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two whole
    // binary files.
    EXPECT_TRUE(read_file(db) == before) << "the refused file was changed";
  }
}

// Every released migration keeps the text whose checksum existing stores hold
// (tests/store/released_migrations.txt); a new one is added to the file when it
// is released.
TEST(Migrations, ReleasedTextsAreUnchanged) {
  std::ifstream golden(ORV_SOURCE_DIR "/tests/store/released_migrations.txt");
  ASSERT_TRUE(golden) << "released_migrations.txt not found";
  std::map<std::int64_t, std::pair<std::string, std::string>> released;  // version -> (hex, description)
  for (std::string line; std::getline(golden, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::int64_t version = 0;
    std::string hex, description;
    in >> version >> hex;
    // The description may contain spaces: std::ws skips the gap after the hex, then getline takes
    // the rest of the line.
    std::getline(in >> std::ws, description);
    released[version] = {hex, description};
  }
  const auto& built = builtin_migrations();
  // The sizes are compared as well as the versions below, because the loop only walks the built-in
  // list and would not notice an extra line in the text file.
  ASSERT_EQ(released.size(), built.size()) << "a migration is missing from released_migrations.txt";
  for (const auto& m : built) {
    auto it = released.find(m.version);
    ASSERT_NE(it, released.end()) << "migration " << m.version << " is not in released_migrations.txt";
    std::string hex;
    // Two lower-case digits per byte, so 48 bytes become 96 characters; the text file must use
    // lower case too.
    for (auto byte : migration_checksum(m.sql)) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(hex, it->second.first) << "migration " << m.version << " (" << m.description
                                     << ") was changed after its release";
  }
}

TEST(Migrations, ChecksumCoversCommentsToo) {
  const auto& m = builtin_migrations()[2];
  std::string edited(m.sql);
  // Picking 'y' when the character is already 'x' guarantees a real change, while the length stays
  // the same.
  edited[3] = edited[3] == 'x' ? 'y' : 'x';
  EXPECT_NE(migration_checksum(edited), migration_checksum(m.sql));
  EXPECT_EQ(migration_checksum(m.sql).size(), 48u);
}

TEST(Migrations, FailingStatementRollsBackThatMigrationOnly) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  make_store_at_version(db, 7);
  run_sql(db, "CREATE TABLE levels (x)");  // migration 8 then fails
  try {
    open_orvan_at(db);
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("while executing migration 8: table levels already exists"),
              std::string::npos)
        << e.what();
  }
  // The failed migration must leave no row of its own, not even an unsuccessful one: a row with
  // success = FALSE makes later openings refuse the store as partially applied.
  EXPECT_EQ(query_int(db, "SELECT max(version) FROM orvan_migrations"), 7);
}

}  // namespace
}  // namespace orvane::store::test
