// Metadata find and replace on a small catalogue made here: literal matching
// (letter case, accents, "%", "_" and quotes), the path columns kept in step
// with the folder list and the path hash, refused columns, and a busy
// catalogue told apart from a failed query.
#include "processing/metadata_replace.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace orvane::processing {
namespace {

// Runs metadata find and replace against a SQLite database built for the occasion, then reads the
// stored cells back to see what really changed. A Catalogue owns one connection: it creates the
// tables, seeds rows through add, reads them through cell and folders, and closes the connection
// when it goes out of scope. The replace helper builds the request, which the tests pass to
// replace_metadata_in together with that same connection. Seeded rows carry the hash text 'old',
// so a test can tell whether a change recomputed the hash or left it alone.
struct Catalogue {
  sqlite3* db = nullptr;
  // With the default ":memory:" every Catalogue has a private database. A file path lets two of
  // them share one, which the lock test depends on.
  explicit Catalogue(const std::string& path = ":memory:") {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // IF NOT EXISTS matters when a second Catalogue opens the same file, where the tables are
    // already present.
    exec("CREATE TABLE IF NOT EXISTS justinmetadata (RecID INTEGER PRIMARY KEY, FilePath TEXT, Filename TEXT,"
         " Pathname TEXT, Description TEXT, Notes TEXT, Channels INTEGER, _FilePathHash TEXT, _Dirty INTEGER DEFAULT 0)");
    // UNIQUE makes renaming a folder onto one already listed a conflict that the replace has to
    // handle.
    exec("CREATE TABLE IF NOT EXISTS justinrdb_Pathname (Pathname TEXT UNIQUE)");
  }
  ~Catalogue() { sqlite3_close(db); }
  // ASSERT_EQ needs a function returning void, and a failure leaves just this helper: the calling
  // test carries on with its next line.
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Values are bound rather than spliced into the SQL, so quotes, "%" and accents are stored
  // exactly as given. Notes and Channels stay NULL and _Dirty takes its default of 0.
  void add(int id, const std::string& path, const std::string& name, const std::string& folder,
           const std::string& description) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO justinmetadata (RecID, FilePath, Filename, Pathname, Description, _FilePathHash)"
                       " VALUES (?,?,?,?,?, 'old')",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_text(st, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, folder.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 5, description.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
  }
  std::string cell(int id, const std::string& column) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT \"" + column + "\" FROM justinmetadata WHERE RecID = " + std::to_string(id);
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::string out = "<none>";
    // The NULL check has to come first: sqlite3_column_text returns a null pointer for NULL, and
    // assigning that to a std::string is undefined.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  // Sorted by the query, so expected lists are written in byte order, not in order of insertion.
  std::vector<std::string> folders() {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Pathname FROM justinrdb_Pathname ORDER BY Pathname", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    return out;
  }
};

// Leaves ids and mark_dirty at their defaults; tests that need them set them on the returned
// request.
MetadataReplace replace(std::string find, std::string with, std::string column, bool case_sensitive = false) {
  MetadataReplace r;
  r.find = std::move(find);
  r.replacement = std::move(with);
  r.column = std::move(column);
  r.case_sensitive = case_sensitive;
  return r;
}

TEST(MetadataReplace, DescriptionCases) {
  struct Case {
    const char* value;
    const char* find;
    const char* with;
    bool case_sensitive;
    const char* expected;
  };
  // Matches are taken from left to right without overlap: in "aaaa" the finds for "aa" start at 0
  // and 2, which gives "bb". In "axb a.b" the dot matches just a dot, so "axb" stays.
  const std::vector<Case> cases = {
      {"Rain and RAIN on rain", "rain", "snow", false, "snow and snow on snow"},
      {"Rain and RAIN on rain", "rain", "snow", true, "Rain and RAIN on snow"},
      {"Café in É minor", "é", "e", false, "Cafe in É minor"},  // only ASCII letters fold
      {"100% wet_mix", "%", " percent", false, "100 percent wet_mix"},
      {"100% wet_mix", "_", "-", false, "100% wet-mix"},
      {"axb a.b", "a.b", "ab", false, "axb ab"},
      {"say \"hi\" it's", "\"hi\" it's", "'bye'", false, "say 'bye'"},
      {"door slam", "slam ", "x", false, "door slam"},  // not found: unchanged
      {"price", "price", "$1\\0", false, "$1\\0"},       // replacement taken literally
      {"aaaa", "aa", "b", false, "bb"},
      {"wind wind", "wind", "", false, " "},
  };
  for (const Case& c : cases) {
    // A fresh catalogue for each case keeps an earlier replacement from feeding the next one.
    Catalogue cat;
    cat.add(1, "/S/a.wav", "a.wav", "/S/", c.value);
    const ReplaceOutcome out = replace_metadata_in(cat.db, replace(c.find, c.with, "Description", c.case_sensitive));
    EXPECT_EQ(cat.cell(1, "Description"), c.expected) << c.value << " / " << c.find;
    // The count is of records, not of matches: "Rain and RAIN on rain" has three replacements and
    // still counts 1. "door slam" is the case that expects 0.
    EXPECT_EQ(out.changed, std::string(c.value) == c.expected ? 0u : 1u) << c.value;
    EXPECT_EQ(cat.cell(1, "_FilePathHash"), "old");
  }
}

TEST(MetadataReplace, FindListsMatchesLiterally) {
  Catalogue cat;
  cat.add(1, "/S/a.wav", "a.wav", "/S/", "50% rain");
  cat.add(2, "/S/b.wav", "b.wav", "/S/", "500 rain");
  cat.add(3, "/S/c.wav", "c.wav", "/S/", "RAIN");
  // Stored as an integer, to show that the search also works on the text form of a number. Records
  // 1 and 3 keep NULL here and must not match.
  cat.exec("UPDATE justinmetadata SET Channels = 120 WHERE RecID = 2");
  // Asked for in lower case, the column comes back in the spelling of the table definition.
  const MetadataColumn desc = resolve_metadata_column(cat.db, "description");
  EXPECT_EQ(desc.name, "Description");
  auto ids = [](const std::vector<MetadataMatch>& m) {
    std::vector<std::int64_t> out;
    for (const auto& x : m) out.push_back(x.id);
    return out;
  };
  // As a LIKE wildcard, "0%" would also match "500 rain"; taken literally it is found in "50%
  // rain" alone.
  EXPECT_EQ(ids(find_metadata_matches(cat.db, "0%", desc, false)), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(ids(find_metadata_matches(cat.db, "rain", desc, false)), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ids(find_metadata_matches(cat.db, "rain", desc, true)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(find_metadata_matches(cat.db, "snow", desc, false).empty());
  const auto channels = find_metadata_matches(cat.db, "12", resolve_metadata_column(cat.db, "Channels"), true);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].value, "120");
}

TEST(MetadataReplace, IdsLimitTheChange) {
  Catalogue cat;
  for (int id = 1; id <= 3; ++id) cat.add(id, "/S/a.wav", "a.wav", "/S/", "rain");
  auto r = replace("rain", "snow", "Description");
  // 99 names no record. It is passed over without an error, and record 2 alone changes.
  r.ids = std::unordered_set<std::uint64_t>{2, 99};
  EXPECT_EQ(replace_metadata_in(cat.db, r).changed, 1u);
  EXPECT_EQ(cat.cell(1, "Description"), "rain");
  EXPECT_EQ(cat.cell(2, "Description"), "snow");
  // A set that is present but empty selects nothing, unlike an unset one, which selects the whole
  // catalogue.
  r.ids = std::unordered_set<std::uint64_t>{};
  EXPECT_EQ(replace_metadata_in(cat.db, r).changed, 0u);
  EXPECT_EQ(cat.cell(3, "Description"), "rain");
  r.mark_dirty = true;
  // With the limit gone, records 1 and 3 still hold "rain" while 2 already reads "snow", hence a
  // count of 2.
  r.ids.reset();
  EXPECT_EQ(replace_metadata_in(cat.db, r).changed, 2u);
  EXPECT_EQ(cat.cell(3, "_Dirty"), "0");  // only path changes are marked
}

TEST(MetadataReplace, PathColumnsStayInStep) {
  // SHA-1 of the new paths, worked out apart from the code.
  const std::string storm_a = "a8f3b0218be48d9e91273223a70aea6d24e621e1";
  struct Case {
    const char* column;
    const char* find;
    const char* with;
    const char* path;
    const char* name;
    const char* folder;
    const char* new_path;
    const char* new_name;
    const char* new_folder;
  };
  // Whichever of the three columns is edited, the other two must follow. The folder keeps its own
  // style, with or without a trailing slash. Where the path ends in x.wav but Filename says a.wav,
  // renaming the file changes Filename alone, because the path does not end in the old name.
  const std::vector<Case> cases = {
      {"FilePath", "Rain", "Storm", "/Sounds/Rain/a.wav", "a.wav", "/Sounds/Rain/", "/Sounds/Storm/a.wav", "a.wav",
       "/Sounds/Storm/"},
      {"filepath", "Rain", "Storm", "/Sounds/Rain/a.wav", "a.wav", "/Sounds/Rain", "/Sounds/Storm/a.wav", "a.wav",
       "/Sounds/Storm"},
      {"FILENAME", "a.wav", "b.wav", "/Sounds/Rain/a.wav", "a.wav", "/Sounds/Rain/", "/Sounds/Rain/b.wav", "b.wav",
       "/Sounds/Rain/"},
      {"Filename", "a.wav", "b.wav", "/Elsewhere/x.wav", "a.wav", "/Sounds/Rain/", "/Elsewhere/x.wav", "b.wav",
       "/Sounds/Rain/"},
      {"pathname", "Rain", "Storm", "/Sounds/Rain/a.wav", "a.wav", "/Sounds/Rain/", "/Sounds/Storm/a.wav", "a.wav",
       "/Sounds/Storm/"},
      // "\" is part of a file name, not a separator
      {"FilePath", "old", "new", "/S/old\\take.wav", "old\\take.wav", "/S/", "/S/new\\take.wav", "new\\take.wav",
       "/S/"},
  };
  for (const Case& c : cases) {
    Catalogue cat;
    cat.add(1, c.path, c.name, c.folder, "desc");
    // The old folder is listed beforehand, so the check at the end of the loop can see it renamed
    // rather than joined by a second entry.
    cat.exec(std::string("INSERT INTO justinrdb_Pathname VALUES ('") + c.folder + "')");
    auto r = replace(c.find, c.with, c.column, true);
    r.mark_dirty = true;
    EXPECT_EQ(replace_metadata_in(cat.db, r).changed, 1u) << c.column;
    EXPECT_EQ(cat.cell(1, "FilePath"), c.new_path) << c.column;
    EXPECT_EQ(cat.cell(1, "Filename"), c.new_name) << c.column;
    EXPECT_EQ(cat.cell(1, "Pathname"), c.new_folder) << c.column;
    EXPECT_EQ(cat.cell(1, "Description"), "desc");
    EXPECT_EQ(cat.cell(1, "_Dirty"), "1");
    // The hash belongs to FilePath, so it is recomputed only if the path changed. In the
    // /Elsewhere/ case it must stay 'old', although the record is still marked dirty.
    if (std::string(c.new_path) != c.path) {
      EXPECT_NE(cat.cell(1, "_FilePathHash"), "old");
      // SHA-1 written in hex is 20 bytes, or 40 characters.
      EXPECT_EQ(cat.cell(1, "_FilePathHash").size(), 40u);
    } else {
      EXPECT_EQ(cat.cell(1, "_FilePathHash"), "old");
    }
    EXPECT_EQ(cat.folders(), std::vector<std::string>{c.new_folder}) << c.column;
  }
  // The loop checks just the length of the hash; this record pins its exact value.
  Catalogue cat;
  cat.add(1, "/Sounds/Rain/a.wav", "a.wav", "/Sounds/Rain/", "");
  replace_metadata_in(cat.db, replace("Rain", "Storm", "FilePath"));
  EXPECT_EQ(cat.cell(1, "_FilePathHash"), storm_a);
}

TEST(MetadataReplace, OneFolderEntryPerFolderAndTakenNamesKept) {
  Catalogue cat;
  cat.add(1, "/S/Rain/a.wav", "a.wav", "/S/Rain/", "");
  cat.add(2, "/S/Rain/b.wav", "b.wav", "/S/Rain/", "");
  cat.add(3, "/T/Rain/c.wav", "c.wav", "/T/Rain/", "");
  // Two records share /S/Rain/, so that entry must be renamed once and not fail on the second
  // record.
  cat.exec("INSERT INTO justinrdb_Pathname VALUES ('/S/Rain/'), ('/T/Rain/'), ('/T/Storm/')");
  EXPECT_EQ(replace_metadata_in(cat.db, replace("Rain", "Storm", "Pathname")).changed, 3u);
  // "/T/Storm/" already listed: that entry is left (OR IGNORE), the record still moves
  EXPECT_EQ(cat.folders(), (std::vector<std::string>{"/S/Storm/", "/T/Rain/", "/T/Storm/"}));
  EXPECT_EQ(cat.cell(3, "FilePath"), "/T/Storm/c.wav");
}

TEST(MetadataReplace, RefusedColumns) {
  Catalogue cat;
  cat.add(1, "/S/a.wav", "a.wav", "/S/", "rain");
  // These are names with SQL text inside, an unknown and an empty name, the key under its own name
  // and its rowid alias, and underscore columns, one of them in another letter case.
  const std::vector<std::string> refused = {
      "Description\" = 'x' --", "Description = 'x', Notes", "nope", "", "RecID", "rowid", "_FilePathHash", "_dirty",
  };
  for (const std::string& name : refused) {
    try {
      replace_metadata_in(cat.db, replace("rain", "x", name));
      // ADD_FAILURE records the failure without ending the test, so the remaining names are still
      // tried.
      ADD_FAILURE() << "accepted " << name;
    } catch (const MetadataError& e) {
      EXPECT_EQ(e.kind(), MetadataFailure::Refused) << name << ": " << e.what();
    }
  }
  EXPECT_EQ(cat.cell(1, "Description"), "rain");
  EXPECT_EQ(cat.cell(1, "_FilePathHash"), "old");
  try {
    // An empty search text is refused as well, even though the column is valid.
    replace_metadata_in(cat.db, replace("", "x", "Description"));
    ADD_FAILURE();
  } catch (const MetadataError& e) {
    EXPECT_STREQ(e.what(), "Nothing to find");
  }
}

TEST(MetadataReplace, LockedCatalogueToldApart) {
  // Declared first so that it is destroyed last, after both connections to the file inside it have
  // closed.
  test::TempDir dir;
  const std::string path = (dir.path() / "Library.sqlite").string();
  Catalogue cat(path);
  cat.add(1, "/S/a.wav", "a.wav", "/S/", "rain");
  Catalogue other(path);
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the other
  // connection finds the database busy.
  other.exec("BEGIN IMMEDIATE");
  // The wait for the lock is cut to 50 milliseconds, after which SQLite reports the database as
  // busy.
  sqlite3_busy_timeout(cat.db, 50);
  try {
    replace_metadata_in(cat.db, replace("rain", "snow", "Description"));
    ADD_FAILURE();
  } catch (const MetadataError& e) {
    EXPECT_EQ(e.kind(), MetadataFailure::Locked) << e.what();
    EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
  }
  other.exec("ROLLBACK");
  EXPECT_EQ(cat.cell(1, "Description"), "rain");
}

}  // namespace
}  // namespace orvane::processing
