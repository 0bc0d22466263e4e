// Metadata find and replace through their command runs, on a small library
// made here whose record ids differ from the row ids: the matches as result
// rows (letter case, accents, "%" and "_" taken literally, numbers in their
// text form, empty finds and empty results), refused columns, cancel and the
// time limit, the replace through a writing connection of its own with or
// without a safety copy, and a read-only catalogue as an unprivileged user.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/command_error.h"
#include "core/progress.h"
#include "database/cancel_request.h"
#include "core/state_registry.h"
#include "library_fixture.h"
#include "processing/metadata_commands.h"
#include "processing/metadata_find.h"
#include "support/unprivileged.h"

namespace orvane::processing {
namespace {

using test::Library;

// A failed ASSERT leaves only this helper, not the calling test. The error text is streamed before
// sqlite3_free releases it; freeing null does nothing.
void exec(const test::fs::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// Records 30, 10, 20 and 40 (row ids 1 to 4), a REAL column and one NULL
// description.
struct FindLibrary : Library {
  // Adds the column and the texts before open, so the application's connection starts from the
  // finished table. Records 20 and 40 keep a NULL Level.
  FindLibrary() {
    write_catalogue({{30, "/Lib/Rain/a.wav"}, {10, "/Lib/Rain/b.wav"}, {20, "/Lib/Cafe/c.wav"}, {40, "/Lib/Misc/d.wav"}});
    exec(catalogue(),
         "ALTER TABLE justinmetadata ADD COLUMN Level REAL;"
         "UPDATE justinmetadata SET Description = 'Rain on tin ROOF', Level = 44.1 WHERE recid = 30;"
         "UPDATE justinmetadata SET Description = 'rain 100% wet_mix', Level = 120.0 WHERE recid = 10;"
         "UPDATE justinmetadata SET Description = 'Café in É' WHERE recid = 20;"
         "UPDATE justinmetadata SET Description = NULL WHERE recid = 40;");
    open();
  }
};

MetadataFind find(std::string text, std::string column, bool case_sensitive = false) {
  MetadataFind f;
  f.find = std::move(text);
  f.column = std::move(column);
  f.case_sensitive = case_sensitive;
  return f;
}

// Runs the find and parses its JSON answer, an array of groups of rows. A CommandError is not
// caught here, so tests that expect one use find_error.
nlohmann::json found(Library& lib, const MetadataFind& f) {
  return nlohmann::json::parse(run_find_metadata(lib.app, *lib.state, f));
}

// Passing an app replaces only the event sink and registry; the catalogue still comes from the
// library's state.
std::string find_error(Library& lib, const MetadataFind& f, const core::AppHandle* app = nullptr) {
  try {
    run_find_metadata(app ? *app : lib.app, *lib.state, f);
  } catch (const core::CommandError& e) {
    return e.what();
  }
  return "<no error>";
}

// Flattens the groups in the order they came, which loses their borders; a test that cares about
// grouping has to check the group count itself.
std::vector<std::uint64_t> ids_of(const nlohmann::json& groups) {
  std::vector<std::uint64_t> out;
  for (const auto& g : groups)
    for (const auto& r : g) out.push_back(r.at("id").get<std::uint64_t>());
  return out;
}

TEST(MetadataFind, MatchesAsResultRows) {
  FindLibrary lib;
  struct Case {
    const char* find;
    const char* column;
    bool case_sensitive;
    std::vector<std::uint64_t> ids;
  };
  // Expected ids are in row order, so 30 comes before 10. A "_" taken as a wildcard would match
  // 30, 10 and 20 instead of 10 alone. "CAFÉ" folds to "cafÉ", which still differs from "café" in
  // its last letter. The empty find skips record 40, whose description is NULL, and "4800" matches
  // inside the text "48000".
  const std::vector<Case> cases = {
      {"rain", "Description", false, {30, 10}},
      {"rain", "Description", true, {10}},
      {"RAIN", "description", false, {30, 10}},  // the name in any letter case
      {"0%", "Description", false, {10}},        // "%" and "_" are no wildcards
      {"t_m", "Description", false, {10}},
      {"_", "Description", false, {10}},
      {"café", "Description", false, {20}},
      {"CAFÉ", "Description", false, {}},  // only A-Z fold
      {"é", "Description", false, {20}},
      {"", "Description", false, {30, 10, 20}},  // every record holding a value
      {"snow", "Description", false, {}},
      {"4800", "SampleRate", false, {30, 10, 20, 40}},
      {"44.", "Level", false, {30}},
      {"Rain/", "filepath", false, {30, 10}},
  };
  for (const Case& c : cases) {
    const nlohmann::json groups = found(lib, find(c.find, c.column, c.case_sensitive));
    // A find without matches still answers with one group, which is then empty.
    ASSERT_EQ(groups.size(), 1u) << c.find;
    EXPECT_EQ(ids_of(groups), c.ids) << c.find << " in " << c.column;
  }

  const nlohmann::json rows = found(lib, find("", "Level"))[0];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("value"), "44.1");
  // A whole REAL value is shown without its decimals, unlike SQLite's own cast to text, which
  // would give "120.0".
  EXPECT_EQ(rows[1].at("value"), "120");
  EXPECT_EQ(rows[0].at("path"), "/Lib/Rain");
  EXPECT_EQ(rows[0].at("filename"), "a.wav");
  EXPECT_EQ(rows[0].at("algorithm"), nlohmann::json::array({"Replace"}));

  // The open source now holds the matches, one group, and no last search.
  const auto state = lib.state->lock();
  // The lock is held to the end of the test, so no further find may be run here. Being declared
  // after lib, it is released before the library's destructor locks the same state.
  ASSERT_EQ(state->db.records.size(), 1u);
  EXPECT_EQ(state->db.records[0].size(), 2u);
  EXPECT_EQ(state->last_search, nullptr);
}

TEST(MetadataFind, SafeFoldersAreLeftOut) {
  FindLibrary lib;
  MetadataFind f = find("rain", "Description");
  // Both records that match "rain" lie in this folder, so excluding it must leave nothing.
  f.prefs.safe_folders = {"/Lib/Rain"};
  EXPECT_EQ(ids_of(found(lib, f)), (std::vector<std::uint64_t>{}));
}

TEST(MetadataFind, RefusedColumnsAndSources) {
  FindLibrary lib;
  // Columns the catalogue lacks fail in the query, in the database's words;
  // the text never becomes part of the statement.
  struct Missing {
    const char* name;
    const char* error;
  } missing[] = {
      {"nope", "Database query failed: error returned from database: (code: 1) no such column: nope"},
      {"Description\" = 'x' OR \"Description", "Database query failed: error returned from database: (code: 1) no such column: Description\" = 'x' OR \"Description"},
      {"Description) OR (1", "Database query failed: error returned from database: (code: 1) no such column: Description) OR (1"},
  };
  // Two of the names carry quotes or brackets that would change the query if pasted in raw.
  // Getting the whole name back in "no such column" shows it was treated as one identifier.
  for (const auto& m : missing) EXPECT_EQ(find_error(lib, find("rain", m.name)), m.error) << m.name;
  // The record id and Soundminer's own columns are refused before any query.
  for (const char* name : {"recid", "RECID", "rowid", "_Dirty", ""}) {
    // Only the source of the refusal is checked, not its wording: there must be an error, and it
    // must not be one from the query.
    const std::string text = find_error(lib, find("rain", name));
    EXPECT_NE(text, "<no error>") << name;
    EXPECT_EQ(text.find("Database query failed"), std::string::npos) << name << ": " << text;
  }
  // Swaps in an empty Database so that the find meets a state with no catalogue open.
  lib.state->lock()->db = database::Database{};
  EXPECT_NE(find_error(lib, find("rain", "Description")).find("Database is not a SQLite pool"), std::string::npos);
  // Failed runs must clear the progress too, or a stale step would remain on show.
  EXPECT_EQ(core::progress_snapshot(), std::nullopt);
}

// Stops the find once it reports the step named.
class CancelAt final : public core::EventSink {
 public:
  explicit CancelAt(std::string message) : message_(std::move(message)) {}
  void emit(std::string_view, const core::EventPayload& payload) override {
    // Payloads that are not objects are skipped first, because value() throws on them.
    if (payload.is_object() && payload.value("message", "").find(message_) != std::string::npos)
      database::CANCEL_REQUESTED = true;
  }

 private:
  std::string message_;
};

TEST(MetadataFind, CancelAndTimeLimitStopIt) {
  FindLibrary lib;
  std::string sql = "BEGIN;";
  // Ids from 1000 to 3999 stay clear of the four records already there, as the unique index on
  // recid demands.
  for (int i = 0; i < 3000; ++i)
    sql += fmt::format("INSERT INTO justinmetadata (recid, FilePath, Description) VALUES ({}, '/Lib/x{}.wav', 'rain');",
                       1000 + i, i);
  exec(lib.catalogue(), sql + "COMMIT;");
  // One cancel comes at the query step and one after the records are found, so both stages have to
  // notice the flag.
  for (const char* at : {"Querying Database", "Records Found"}) {
    const core::AppHandle app(std::make_shared<CancelAt>(at), std::make_shared<core::StateRegistry>());
    EXPECT_EQ(find_error(lib, find("rain", "Description"), &app), "Aborted") << at;
    EXPECT_EQ(core::progress_snapshot(), std::nullopt);
  }
  // The flag is shared by the whole process, so it is lowered before a run that has to stop for a
  // different reason.
  database::CANCEL_REQUESTED = false;
  // With a limit of zero, time is up at the first check. The message still names 60 seconds, as
  // its text does not follow the test's limit.
  set_find_processing_limit_for_testing(std::chrono::milliseconds(0));
  EXPECT_EQ(find_error(lib, find("rain", "Description")), "Processing timed out after 60 seconds");
  // The limit stays changed until it is set again, so it is put back before the next find, which
  // must finish: 3000 new records plus 30 and 10 make 3002.
  set_find_processing_limit_for_testing(kFindProcessingLimit);
  EXPECT_EQ(ids_of(found(lib, find("rain", "Description"))).size(), 3002u);
}

// Sets only the three texts; ids, dirty marking and the safety copy stay at their defaults until a
// test changes them.
MetadataReplaceRun replace_run(std::string find, std::string with, std::string column) {
  MetadataReplaceRun run;
  run.replace.find = std::move(find);
  run.replace.replacement = std::move(with);
  run.replace.column = std::move(column);
  return run;
}

std::string replace_error(Library& lib, const MetadataReplaceRun& run) {
  try {
    run_replace_metadata(lib.app, *lib.state, run);
  } catch (const core::CommandError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(MetadataReplaceRun, WritesTheOpenCatalogueByRecordId) {
  FindLibrary lib;
  MetadataReplaceRun run = replace_run("rain", "snow", "Description");
  // Record 30 also holds "rain" but is not in the set, and 20 and 40 have no match, so just record
  // 10 may change. Row ids here run from 1 to 4, so a write that took these numbers for row ids
  // would miss it.
  run.replace.ids = std::unordered_set<std::uint64_t>{10, 20, 40};
  const MetadataReplaceAnswer done = run_replace_metadata(lib.app, *lib.state, run);
  EXPECT_EQ(done.found, 1u);
  EXPECT_EQ(done.changed, 1u);
  EXPECT_EQ(done.db, lib.url());
  EXPECT_EQ(lib.cell(lib.catalogue(), 10, "Description"), "snow 100% wet_mix");
  EXPECT_EQ(lib.cell(lib.catalogue(), 30, "Description"), "Rain on tin ROOF");
  // The open catalogue is read again afterwards, and sees the change.
  EXPECT_EQ(ids_of(found(lib, find("snow", "Description"))), (std::vector<std::uint64_t>{10}));
}

TEST(MetadataReplaceRun, SafetyCopyTakesTheChangesAndBecomesTheOpenCatalogue) {
  FindLibrary lib;
  // Pathname is part of FilePath, so both columns must change together. Records 30 and 10 are
  // affected, and the count of 2 is of records, not of cells.
  MetadataReplaceRun run = replace_run("Rain", "Storm", "Pathname");
  run.replace.mark_dirty = true;
  run.clone = true;
  run.clone_tag = "thinned";
  const MetadataReplaceAnswer done = run_replace_metadata(lib.app, *lib.state, run);
  const test::fs::path copy = lib.catalogue().parent_path() / "Library_thinned.sqlite";
  EXPECT_EQ(done.db, "sqlite://" + copy.string());
  // The application's state has moved to the copy, so later runs work on it and leave the original
  // as it was.
  EXPECT_EQ(lib.state->lock()->db.url, done.db);
  EXPECT_EQ(done.changed, 2u);
  EXPECT_EQ(lib.cell(copy, 30, "FilePath"), "/Lib/Storm/a.wav");
  EXPECT_EQ(lib.cell(copy, 30, "Pathname"), "/Lib/Storm");
  EXPECT_EQ(lib.cell(copy, 30, "_Dirty"), "1");
  EXPECT_EQ(lib.cell(lib.catalogue(), 30, "FilePath"), "/Lib/Rain/a.wav");
  EXPECT_EQ(lib.cell(lib.catalogue(), 30, "_Dirty"), "0");

  // A refused column makes no copy.
  test::fs::remove(copy);
  MetadataReplaceRun refused = replace_run("x", "y", "_Dirty");
  refused.clone = true;
  refused.clone_tag = "again";
  EXPECT_NE(replace_error(lib, refused), "<no error>");
  // The copy is the open catalogue by now, so a second one would get its tag after the first:
  // "Library_thinned_again.sqlite".
  EXPECT_FALSE(test::fs::exists(lib.catalogue().parent_path() / "Library_thinned_again.sqlite"));
}

TEST(MetadataReplaceRun, LockedCatalogueIsNotAPermissionProblem) {
  FindLibrary lib;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(lib.catalogue().c_str(), &other), SQLITE_OK);
  // An exclusive transaction on a second connection keeps the replace from getting its write lock
  // until the rollback below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string text = replace_error(lib, replace_run("rain", "snow", "Description"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NE(text.find("database is locked"), std::string::npos) << text;
  // is_permission_error accepts the words "database is locked", yet the replace must report a lock
  // without the permission mark, since changing rights would not help.
  EXPECT_EQ(text.find("PERMISSION_ERROR"), std::string::npos) << text;
  EXPECT_EQ(lib.cell(lib.catalogue(), 10, "Description"), "rain 100% wet_mix");
}

TEST(MetadataReplaceRun, ReadOnlyCatalogueIsAPermissionErrorForAnUnprivilegedUser) {
  FindLibrary lib;
  // The folder is made read-only along with the file, since SQLite creates its journal beside the
  // database. Root ignores these modes, which is why the replace runs as an unprivileged user.
  const test::fs::path folder = lib.catalogue().parent_path();
  ::chmod(lib.catalogue().c_str(), 0444);
  ::chmod(folder.c_str(), 0555);
  std::string seen;
  const auto result = test::run_unprivileged(
      [&] {
        // Opened again inside the callback, so the connection is made with the reduced rights and
        // not inherited from the constructor.
        lib.open();
        const std::string text = replace_error(lib, replace_run("rain", "snow", "Description"));
        // rfind with position 0 tests the start of the text only, so the mark has to come first.
        return text.rfind("PERMISSION_ERROR: ", 0) == 0 && text.find("locked") == std::string::npos;
      },
      {lib.root(), folder.parent_path(), folder.parent_path().parent_path()});
  ::chmod(folder.c_str(), 0755);
  ::chmod(lib.catalogue().c_str(), 0644);
  // The modes are restored before this point because a skip returns at once, and the library's
  // destructor needs a writable folder to delete its files.
  if (result == test::ChildResult::CannotDrop) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(result, test::ChildResult::Passed);
  EXPECT_EQ(lib.cell(lib.catalogue(), 10, "Description"), "rain 100% wet_mix");
}

}  // namespace
}  // namespace orvane::processing
