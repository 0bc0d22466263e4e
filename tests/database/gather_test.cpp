/*
 * Builds small SQLite catalogues, runs the record gathering over them and checks the records, log
 * lines and events that come out. A test usually makes its file in a temporary folder, hands it to
 * Gathered, which opens it and supplies the event sink, then calls run and reads the result from
 * the database object. A run works on the preferences passed to it and leaves its records in that
 * object, so one object can serve several runs in a row. Log lines are caught only while a
 * ScopedLog is alive, so it must exist before the run it observes. The log sink, the volume probe
 * and the split-set paths are shared by the whole process, which is why they are put back or
 * cleared around the tests that use them.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.h"
#include "audio/split/split_names.h"
#include "catalogue.h"
#include "database/columns.h"
#include "database/gather.h"
#include "platform/volumes.h"
#include "core/path_names.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::database;
using records::Algorithm;
using records::AlgorithmSet;

namespace {

// Keeps each line with its level behind a mutex, so lines can be written on one thread while the
// test reads them on another.
class CapturingLog final : public core::log::Sink {
 public:
  // Every level is accepted, because several tests look for Debug lines such as the query text or
  // the number of stretches.
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(level, std::string(message));
  }
  // The list is copied under the lock, so a caller can walk it while further lines are being
  // added.
  std::vector<std::pair<core::log::Level, std::string>> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<core::log::Level, std::string>> lines_;
};

// The order of the members matters: sink is built first, then the initializer of previous installs
// it and keeps what was installed before. The destructor puts that back, so nested scopes must end
// in the reverse order of their creation. While an inner scope lives, lines go to its sink and not
// to the outer one.
struct ScopedLog {
  std::shared_ptr<CapturingLog> sink = std::make_shared<CapturingLog>();
  std::shared_ptr<core::log::Sink> previous = core::log::install(sink);
  ~ScopedLog() { core::log::install(previous); }
  // Only the start of a message is compared, so a test can leave out the part that varies.
  bool has(core::log::Level level, const std::string& prefix) {
    for (const auto& [l, m] : sink->lines())
      if (l == level && m.starts_with(prefix)) return true;
    return false;
  }
};

// Paths below a volume root that is not connected read as offline; the
// probe looks below a temporary folder, so nothing depends on this machine.
struct NoVolumes {
  // The probe prefix points into this folder. The destructor body runs before members are
  // destroyed, so the prefix is taken away while the folder still exists.
  test::TempDir dir;
  NoVolumes() {
    platform::set_volume_probe_prefix_for_testing(dir.path());
    // Answers cached under the former prefix would otherwise still be given for the same volume
    // names.
    platform::clear_volume_cache_for_testing();
  }
  ~NoVolumes() {
    platform::set_volume_probe_prefix_for_testing(std::nullopt);
    platform::clear_volume_cache_for_testing();
  }
};

// Switches on the basic part and leaves every other switch at its default; a test then turns on
// just the checks it is about, so a mark on a record can be traced to one of them.
records::Enabled no_checks() {
  records::Enabled e;
  e.basic = true;
  return e;
}

// One opened catalogue with the sink that hears its events. Running twice on the same object
// gathers the records anew, while the sink goes on collecting, so events of earlier runs stay in
// front of those of later ones.
struct Gathered {
  Database db;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  // Built from sink, which therefore has to be declared above it.
  core::AppHandle app{sink, std::make_shared<core::StateRegistry>()};

  explicit Gathered(const std::filesystem::path& file) { db.open(test::url_of(file), false); }
  void run(const records::Enabled& e, const records::Preferences& p) { gather_database_records(db, e, p, app); }
  // Right after a gathering each record stands in a group of its own; grouping is not part of this
  // step. The size check reports any group that breaks this, and the records are copied out in
  // list order.
  std::vector<records::FileRecord> records() const {
    std::vector<records::FileRecord> out;
    for (const auto& g : db.records) {
      EXPECT_EQ(g.size(), 1u);
      out.push_back(g.front());
    }
    return out;
  }
  // Gives null for a record that was left out. The pointer goes into db.records, so it holds only
  // until the next run or resize of that list.
  const records::FileRecord* by_id(std::uint64_t id) const {
    for (const auto& g : db.records)
      if (g.front().id == id) return &g.front();
    return nullptr;
  }
  // Joins percentage and text, so a payload with progress 100 and message "Complete" becomes "100
  // Complete". Sub-status events of other stages are passed over.
  std::vector<std::string> progress_messages() const {
    std::vector<std::string> out;
    for (const auto& p : sink->named("search-sub-status"))
      if (p["stage"] == "Gathering File Records") out.push_back(fmt::format("{} {}", p["progress"].get<std::uint64_t>(), p["message"].get<std::string>()));
    return out;
  }
};

// The recursive query counts from 1 to n, so n = 3 gives recids 1, 2 and 3 with paths
// /tmp/none/1.wav to /tmp/none/3.wav. The first SELECT yields 1 before any limit is tested, so an
// n below 1 still inserts one row. Columns not named here stay NULL.
std::string insert_rows(int n) {
  std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
                    ") INSERT INTO justinmetadata (recid, filepath, duration) SELECT x, '/tmp/none/' || x || '.wav', "
                    "'0:01.000' FROM c;";
  return sql;
}

}  // namespace

TEST(Columns, ListedInByteOrderWithoutHiddenOnes) {
  test::TempDir dir;
  auto db = dir / "c.sqlite";
  test::run_sql(db, "CREATE TABLE justinmetadata (FilePath, _Dirty, BWDate, BitDepth, description);");
  auto pool = connect_database(test::url_of(db));
  // Byte order puts capitals before small letters: "BWDate" precedes "BitDepth" because W sorts
  // before i, and "description" comes last. The column starting with an underscore is left out.
  EXPECT_EQ(fetch_column_names(*pool), (std::vector<std::string>{"BWDate", "BitDepth", "FilePath", "description"}));

  auto set = existing_column_set({"Category", "FXName"});
  // The text is cut at commas. The empty piece between two commas adds nothing, and " FXName" with
  // its leading space is not selected although the set holds FXName.
  EXPECT_EQ(select_existing_columns("Category,,category , FXName", set), std::vector<std::string>{"Category"});
  EXPECT_TRUE(select_existing_columns("Category", {}).empty());

  test::run_sql(db, "INSERT INTO justinmetadata (FilePath, BitDepth) VALUES (NULL, 1), ('x', 2);");
  // A NULL comes back as empty text and keeps its place, so the result has one entry per row.
  EXPECT_EQ(query_strings(*pool, "SELECT FilePath FROM justinmetadata ORDER BY BitDepth"),
            (std::vector<std::string>{"", "x"}));
  // BitDepth is declared without a type, so the inserted numbers stay integers. They are refused
  // with an error instead of being turned into text.
  EXPECT_THROW(query_strings(*pool, "SELECT BitDepth FROM justinmetadata"), DbError);

  // A database without the record table gives an empty list of columns, not an error.
  auto empty = dir / "e.sqlite";
  test::run_sql(empty, "CREATE TABLE other (x);");
  EXPECT_TRUE(fetch_column_names(*connect_database(test::url_of(empty))).empty());
}

TEST(Gather, EmptyTable) {
  test::TempDir dir;
  ScopedLog logs;
  Gathered g(test::make_catalogue(dir / "empty.sqlite"));
  // A leftover record from before the run: it must be gone afterwards, which shows that an empty
  // result replaces the list too.
  g.db.records.push_back({records::FileRecord{}});
  g.run(no_checks(), {});
  EXPECT_TRUE(g.db.records.empty());
  EXPECT_TRUE(logs.has(core::log::Level::Info, "0 Rows Found"));
  EXPECT_EQ(g.progress_messages(), std::vector<std::string>{"100 Complete"});
}

TEST(Gather, ProgressEvery1231Rows) {
  test::TempDir dir;
  // One row below the interval, exactly on it, and on its double. The whole-number division gives
  // 0, 1 and 2 progress messages, and the closing "100 Complete" makes that 1, 2 and 3.
  for (int rows : {1230, 1231, 2462}) {
    Gathered g(test::make_catalogue(dir / fmt::format("p{}.sqlite", rows), insert_rows(rows)));
    g.run(no_checks(), {});
    EXPECT_EQ(g.db.records.size(), static_cast<std::size_t>(rows));
    auto messages = g.progress_messages();
    // Stops the test on a wrong count, since front and back below need a list that is not empty.
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(rows / 1231 + 1)) << rows;
    EXPECT_EQ(messages.back(), "100 Complete");
    // The position is that of the row the reporting worker was handling.
    if (rows == 1231) EXPECT_TRUE(messages.front().starts_with("100 Processing Records into Memory: ")) << messages.front();
    if (rows == 1231) EXPECT_TRUE(messages.front().ends_with("/1231")) << messages.front();
    // The first report of this run comes after 1231 of 2462 rows, which is exactly 50 percent.
    if (rows == 2462) EXPECT_TRUE(messages.front().starts_with("50 Processing Records into Memory: ")) << messages.front();
  }
}

TEST(Gather, ExtraColumnsOfEveryStorageClass) {
  test::TempDir dir;
  Gathered g(test::make_catalogue(
      dir / "classes.sqlite",
      "INSERT INTO justinmetadata (recid, filepath, Category, Library) VALUES"
      " (1, '/t.wav', 'DOORS', 'Lib'), (2, '/i.wav', 7, 'Lib'), (3, '/r.wav', 0.25, 'Lib'),"
      " (4, '/b.wav', X'0001', 'Lib'), (5, '/n.wav', NULL, NULL), (6, '/w.wav', 48000.0, 'Lib'),"
      " (7, '/big.wav', 1e20, 'Lib'), (8, '/small.wav', -1.5e-7, 'Lib');"));
  // Category has no declared type in the schema, so SQLite keeps each value as it was written:
  // text, integer, real, blob or NULL. That is what lets one column try every storage class.
  records::Preferences p;
  // "category" is written in another case than the table's "Category"; FXName
  // is also a Keep Order column; "Nope" and "_Dirty" are not selectable.
  p.match_criteria = {"category", "Nope", "_Dirty", "FXName"};
  // Keep Order columns have to be read as well, since their rules need the values later. Library
  // enters the query only through this list.
  p.preservation_order = {{"FXName", records::RuleOperator::Largest, ""}, {"Library", records::RuleOperator::Is, "x"}};
  ScopedLog logs;
  g.run(no_checks(), p);
  // The columns of the criteria come first and those of the Keep Order follow. FXName is in both
  // lists and appears once, and "category" keeps the spelling of the preferences, which SQLite
  // matches without regard to case.
  EXPECT_TRUE(logs.has(core::log::Level::Debug,
                       "Fetching file records with query: SELECT recid, filepath, duration, description, channels, "
                       "bitdepth, samplerate, \"category\", \"FXName\", \"Library\" FROM justinmetadata ORDER BY recid"));
  // An absent value and an empty one are different results: the blob of row 4 gives no value at
  // all, the NULL of row 5 gives empty text. Reals are written without an exponent or a needless
  // fraction, so 48000.0 becomes "48000" and -1.5e-7 becomes "-0.00000015".
  struct Case {
    std::uint64_t id;
    std::optional<std::string> category;
  } cases[] = {{1, "DOORS"}, {2, "7"}, {3, "0.25"}, {4, std::nullopt}, {5, ""}, {6, "48000"},
               {7, "100000000000000000000"}, {8, "-0.00000015"}};
  for (const auto& c : cases) {
    const records::FileRecord* r = g.by_id(c.id);
    ASSERT_NE(r, nullptr) << c.id;
    const auto v = r->column_values.find("category");
    EXPECT_EQ(v ? std::optional<std::string>(*v) : std::nullopt, c.category) << c.id;
    // Values are stored under the spelling of the preferences and looked up by exact case, so the
    // table's own "Category" finds nothing.
    EXPECT_FALSE(r->column_values.contains("Category"));
    EXPECT_FALSE(r->column_values.contains("Nope"));
    EXPECT_FALSE(r->column_values.contains("_Dirty"));
    EXPECT_TRUE(r->column_values.contains("FXName"));  // NULL reads as empty text
  }
  EXPECT_EQ(*g.by_id(5)->column_values.find("Library"), "");
}

TEST(Gather, FixedColumnsAndUnreadableRows) {
  test::TempDir dir;
  Gathered g(test::make_catalogue(
      dir / "fixed.sqlite",
      "INSERT INTO justinmetadata (recid, filepath, duration, description, channels, bitdepth, samplerate) VALUES"
      " (30, '/c.wav', '0:03.000', 'third', 2, 24, 48000),"
      " (10, '/a.wav', NULL, NULL, NULL, NULL, NULL),"
      " (20, '/b.wav', X'3132', X'00', 2.5, 5000000000, -1),"
      " (NULL, '/nullid.wav', '', '', 1, 1, 1),"
      " ('text', '/textid.wav', '', '', 1, 1, 1),"
      " (5000000000, '/bigid.wav', '', '', 1, 1, 1),"
      " (40, NULL, '', '', 1, 1, 1),"
      " (41, X'2F61', '', '', 1, 1, 1);"));
  // Created before the run, because the count of warnings further down is taken from the lines it
  // catches.
  ScopedLog logs;
  g.run(no_checks(), {});
  auto recs = g.records();
  // Eight rows go in and three come out. A row is dropped when its recid is NULL, text or
  // 5000000000, which does not fit 32 bits, or when its path is NULL or a blob.
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].id, 10u);  // ordered by recid, not by rowid
  EXPECT_EQ(recs[1].id, 20u);
  EXPECT_EQ(recs[2].id, 30u);
  // A NULL duration reads as empty text, unlike the blob of the next record, which falls back to a
  // zero duration.
  EXPECT_EQ(recs[0].duration, "");
  EXPECT_EQ(recs[0].description, "");
  EXPECT_EQ(recs[0].channels, 0u);
  EXPECT_EQ(recs[1].duration, "0:00.000");  // a blob is no duration text
  EXPECT_EQ(recs[1].description, "");
  // SQLite keeps 2.5 as a real even in an INTEGER column. A real, a number too large for 32 bits
  // (5000000000) and a negative one (-1) all read as 0, and the row itself is still kept.
  EXPECT_EQ(recs[1].channels, 0u);
  EXPECT_EQ(recs[1].bitdepth, 0u);
  EXPECT_EQ(recs[1].samplerate, 0u);
  EXPECT_EQ(recs[2].description, "third");
  EXPECT_EQ(recs[2].samplerate, 48000u);
  for (const auto& r : recs) {
    // With only the basic part on, no check has marked anything yet: each record starts as Keep,
    // without a reason and with its dual-mono state open.
    EXPECT_EQ(r.dual_mono, records::kDualMonoUndetermined);
    EXPECT_FALSE(r.why);
    EXPECT_EQ(r.algorithms, records::AlgorithmSet{records::Algorithm::Keep});
    EXPECT_FALSE(r.name_key.empty());
  }
  // The five dropped rows must each leave one warning, so that no row disappears silently.
  int warnings = 0;
  for (const auto& [level, message] : logs.sink->lines())
    if (level == core::log::Level::Warn && message.starts_with("Skipping")) ++warnings;
  EXPECT_EQ(warnings, 5);
}

TEST(Gather, PerRecordChecks) {
  test::TempDir dir;
  // Has to be in place before the run, so that the /Volumes/Mac Drive rows are looked up below an
  // empty folder and count as offline instead of missing.
  NoVolumes volumes;
  test::write_file(dir / "present.wav", "x");
  const std::string here = dir.path().string();
  Gathered g(test::make_catalogue(
      dir / "checks.sqlite",
      fmt::format("INSERT INTO justinmetadata (recid, filepath, duration) VALUES"
                  " (1, '{0}/present.wav', '0:01.000'),"
                  " (2, '{0}/missing.wav', '0:01.000'),"
                  " (3, '/Volumes/Mac Drive/SFX/a.wav', '0:01.000'),"
                  " (4, '{0}/present.wav', '0:00.500'),"
                  " (5, '{0}/present.wav', '0:11.000'),"
                  " (6, '{0}/present.wav', 'Unknown'),"
                  " (7, '{0}/_Alt Takes/present.wav', '0:01.000'),"
                  " (8, '/Volumes/Mac Drive/SFX/short.wav', '0:00.100'),"
                  " (9, '{0}/loop.wav', '0:01.000');",
                  here)));
  // A file whose status cannot be read (here a link to itself) is not missing.
  std::filesystem::create_symlink(dir / "loop.wav", dir / "loop.wav");
  auto e = no_checks();
  // All four checks run together, so the cases also show how marks combine on one record.
  e.invalidpath = e.duration = e.longduration = e.filetags = true;
  // The limits are in seconds and a duration equal to one is not marked. Row 1 with 0:01.000 stays
  // Keep, row 4 with 0:00.500 is below 1, and row 5 with 0:11.000 is above 10. The text "Unknown"
  // in row 6 is marked neither way.
  e.min_dur = 1;
  e.max_dur = 10;
  records::Preferences p;
  p.autoselects = {"_Alt"};
  g.run(e, p);
  using A = records::Algorithm;
  EXPECT_EQ(g.by_id(1)->algorithms, (records::AlgorithmSet{A::Keep}));
  EXPECT_EQ(g.by_id(2)->algorithms, (records::AlgorithmSet{A::InvalidPath}));
  // Being offline adds marks but does not take Keep away. A failed check does: row 8 is offline as
  // well and loses Keep because its 0:00.100 is too short.
  EXPECT_EQ(g.by_id(3)->algorithms, (records::AlgorithmSet{A::Offline, A::OfflineFile, A::Keep}));
  EXPECT_EQ(g.by_id(4)->algorithms, (records::AlgorithmSet{A::Duration}));
  EXPECT_EQ(g.by_id(5)->algorithms, (records::AlgorithmSet{A::LongDuration}));
  EXPECT_EQ(g.by_id(6)->algorithms, (records::AlgorithmSet{A::Keep}));
  // The tag is found in the folder name, not in the file name. That folder was never created, so
  // the path is invalid too and both marks stand side by side.
  EXPECT_EQ(g.by_id(7)->algorithms, (records::AlgorithmSet{A::InvalidPath, A::FileTags}));
  EXPECT_EQ(g.by_id(8)->algorithms, (records::AlgorithmSet{A::Offline, A::OfflineFile, A::Duration}));
  EXPECT_EQ(g.by_id(9)->algorithms, (records::AlgorithmSet{A::Keep}));
  // The look is kept for the keeper choice, with why the status was unreadable.
  EXPECT_EQ(g.by_id(9)->file_look,
            (platform::FileLook{platform::FileStatus::Unreadable, platform::UnreadableCause::LinkLoop}));
  // A file that was found leaves the look at its default value.
  EXPECT_EQ(g.by_id(1)->file_look, platform::FileLook{});

  // An empty tag text would occur in every path: it marks nothing.
  p.autoselects = {""};
  auto tags_only = no_checks();
  tags_only.filetags = true;
  // Gathers again from the same catalogue. The other checks are off now, so even the missing file
  // of row 2 has to come back as plain Keep; pointers taken with by_id before this call are no
  // longer valid.
  g.run(tags_only, p);
  for (const auto& r : g.records()) EXPECT_EQ(r.algorithms, (records::AlgorithmSet{A::Keep})) << r.id;
}

TEST(Gather, SafeFoldersAndPlaylists) {
  test::TempDir dir;
  auto file = test::make_catalogue(
      dir / "safe.sqlite",
      "INSERT INTO justinmetadata (recid, filepath) VALUES (1, '/Volumes/SFX/Keep/a.wav'),"
      " (2, '/Volumes/SFX/Keeper/a.wav'), (3, '/Volumes/SFX/Other/a.wav'), (4, '/Volumes/SFX//Keep/./b.wav');"
      "INSERT INTO justinlinks (playlistRecID, metadataRecID) VALUES (9, 3);");
  Gathered g(file);
  records::Preferences p;
  // Row 1 lies in this folder, and so does row 4 once its doubled slash and "." step are resolved.
  // "/Volumes/SFX/Keeper" merely begins with the same letters and stays in the search, which
  // leaves rows 2 and 3.
  p.safe_folders = {"/Volumes/SFX/Keep/"};
  g.run(no_checks(), p);
  std::vector<std::uint64_t> ids;
  for (const auto& r : g.records()) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 3}));

  // The links table names record 3, so the playlist protection takes it out as well and only row 2
  // remains.
  p.safe_playlists = true;
  g.run(no_checks(), p);
  ASSERT_EQ(g.records().size(), 1u);
  EXPECT_EQ(g.records()[0].id, 2u);
  // What was left out is told: 4 in the catalogue, 1 searched, 1 of the 3 left out in a playlist.
  auto told = g.sink->named("search-left-out");
  // Both runs reported to the same sink, one event each, in the order of the runs.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].dump(), R"({"catalogue":4,"searched":2,"playlists":0})");
  EXPECT_EQ(told[1].dump(), R"({"catalogue":4,"searched":1,"playlists":1})");

  // An empty safe folder covers every path, so nothing is left to search.
  p.safe_folders = {""};
  p.safe_playlists = false;
  g.run(no_checks(), p);
  EXPECT_TRUE(g.db.records.empty());

  // Without the playlist protection the links table is not read at all.
  test::run_sql(file, "DROP TABLE justinlinks;");
  p.safe_folders.clear();
  g.run(no_checks(), p);
  EXPECT_EQ(g.records().size(), 4u);
  p.safe_playlists = true;
  // Cuts the four records to one, a size that neither a cleared list nor a completed gathering
  // would have.
  g.db.records.resize(1);
  EXPECT_THROW(g.run(no_checks(), p), DbError);
  EXPECT_EQ(g.db.records.size(), 1u);  // a failed gathering leaves the records
}

TEST(Gather, FailuresAndCancel) {
  test::TempDir dir;
  // Never opened, so it has no connection. The gathering has to say so with this exact text.
  Database none;
  core::AppHandle app;
  try {
    gather_database_records(none, no_checks(), {}, app);
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "No database connection available");
  }
  auto other = dir / "other.sqlite";
  test::run_sql(other, "CREATE TABLE x (y);");
  // Opening a database without the record table succeeds; the error comes only when the gathering
  // queries it.
  Gathered g(other);
  EXPECT_THROW(g.run(no_checks(), {}), DbError);

  Gathered big(test::make_catalogue(dir / "big.sqlite", insert_rows(20000)));
  // Set after opening and before the run. The run does not reset the flag but fails.
  big.db.cancel->store(true);
  try {
    big.run(no_checks(), {});
    FAIL() << "not cancelled";
  } catch (const DbError& e) {
    // "interrupted" is SQLite's own text for a statement that was stopped, so this tells a cancel
    // from any other database error.
    EXPECT_NE(std::string(e.what()).find("interrupted"), std::string::npos) << e.what();
  }
  // Rows read before the stop are not handed over as a partial result.
  EXPECT_TRUE(big.db.records.empty());
}

// A table with an index on recid may be read in stretches of recids side by
// side; the records, their order and every field are those of one reading.
// Rows without a readable recid (none, text, a real, out of range) are left
// out wherever they sort, and two rows of one recid keep their order.
TEST(Gather, StretchesReadSideBySideGiveTheRecordsOfOneReading) {
  test::TempDir dir;
  auto file = test::make_catalogue(
      dir / "stretches.sqlite",
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000)"
      " INSERT INTO justinmetadata (recid, filepath, duration, description, channels, Category)"
      " SELECT 3 * x, '/lib/' || (x % 97) || '/s' || (x % 1000) || '.wav', '0:0' || (x % 10) || '.000',"
      " 'take ' || x, 1 + x % 2, 'CAT' || (x % 7) FROM c;"
      "INSERT INTO justinmetadata (recid, filepath, description) VALUES (NULL, '/none.wav', 'no id'),"
      " ('text', '/text.wav', 'text id'), (10.5, '/real.wav', 'real id'), (-4, '/neg.wav', 'negative'),"
      " (5000000000, '/big.wav', 'too big'), (300, '/again.wav', 'second of 300');"
      "CREATE INDEX justinmetadata_recid ON justinmetadata (recid);");
  // The expected order, written from the rows above: 3, 6, ... 15000, with
  // the second row of recid 300 right after the first.
  std::vector<std::uint64_t> expected;
  // Recid 300 belongs to x = 100, so its two rows stand at positions 99 and 100 when counted from
  // 0. With the 5000 regular rows that makes 5001 records.
  for (std::uint64_t x = 1; x <= 5000; ++x) {
    expected.push_back(3 * x);
    if (3 * x == 300) expected.push_back(300);
  }
  records::Preferences p;
  p.match_criteria = {"Filename", "Category"};
  auto e = no_checks();
  e.filename = true;
  // Gathers with a fresh object and checks how the reading was done. A null stretches_line demands
  // that no line about stretches is logged; otherwise the given line must be there. Without this
  // check, equal records could hide that everything was read on one connection.
  auto read = [&](std::size_t parts, const char* stretches_line) {
    Gathered g(file);
    ScopedLog logs;
    gather_database_records(g.db, e, p, g.app, GatherReading{.parts = parts, .min_rows = 0});
    EXPECT_EQ(logs.has(core::log::Level::Debug, "Reading the records in "), stretches_line != nullptr);
    if (stretches_line) EXPECT_TRUE(logs.has(core::log::Level::Debug, stretches_line));
    return g.records();
  };
  const auto whole = read(1, nullptr);
  std::vector<std::uint64_t> ids;
  for (const auto& r : whole) ids.push_back(r.id);
  EXPECT_EQ(ids, expected);
  ASSERT_EQ(whole.size(), expected.size());
  // The two rows of recid 300 can be told apart only by their descriptions, which shows that the
  // one inserted first stays first.
  EXPECT_EQ(whole[99].description, "take 100");
  EXPECT_EQ(whole[100].description, "second of 300");
  // Compares whole records in order, not just ids, so a field lost or a row doubled where two
  // stretches meet would show.
  EXPECT_EQ(read(3, "Reading the records in 3 stretches"), whole);

  // Stretches need connections of their own: with the pool's ten taken but
  // two, the gathering takes one and reads in two stretches; with all but one
  // taken, it reads alone.
  {
    Gathered g(file);
    // Declared after g, so the held connections are destroyed before the object whose pool they
    // came from.
    std::vector<PooledConnection> held;
    for (int i = 0; i < 8; ++i) held.push_back(g.db.pool->acquire());
    ScopedLog logs;
    gather_database_records(g.db, e, p, g.app, GatherReading{.parts = 3, .min_rows = 0});
    EXPECT_TRUE(logs.has(core::log::Level::Debug, "Reading the records in 2 stretches"));
    EXPECT_EQ(g.records(), whole);
    held.push_back(g.db.pool->acquire());
    // A new log is needed here, because the outer one already holds the line of the first reading
    // and would make the check below fail.
    ScopedLog alone;
    gather_database_records(g.db, e, p, g.app, GatherReading{.parts = 3, .min_rows = 0});
    EXPECT_FALSE(alone.has(core::log::Level::Debug, "Reading the records in "));
    EXPECT_EQ(g.records(), whole);
  }
  // A search cancelled before it reads asks for stretches in vain: it fails
  // as a single reading does, leaving the records as they were.
  {
    Gathered g(file);
    // One blank record serves as the earlier content that the failed gathering must not touch.
    g.db.records.resize(1);
    g.db.cancel->store(true);
    EXPECT_THROW(gather_database_records(g.db, e, p, g.app, GatherReading{.parts = 3, .min_rows = 0}), DbError);
    EXPECT_EQ(g.db.records.size(), 1u);
  }

  // A file in write-ahead-log mode is read on one connection.
  test::run_sql(file, "PRAGMA journal_mode=WAL;");
  EXPECT_EQ(read(3, nullptr), whole);
  // So is a table without an index on recid, which each stretch would read whole.
  test::run_sql(file, "PRAGMA journal_mode=DELETE; DROP INDEX justinmetadata_recid;");
  EXPECT_EQ(read(3, nullptr), whole);
}

TEST(Gather, SplitSetsAndFilenameKeys) {
  // The split-set paths outlive a single gathering, so they are cleared before the test to start
  // from nothing and after it to leave nothing for other tests.
  audio::clear_split_set_paths_for_testing();
  test::TempDir dir;
  Gathered g(test::make_catalogue(
      dir / "split.sqlite",
      "INSERT INTO justinmetadata (recid, filepath, channels) VALUES (1, '/s/Door.L.wav', 2),"
      " (2, '/s/Door.R.wav', 1), (3, '/s/Door copy.1.wav', 2);"));
  auto e = no_checks();
  e.filename = true;
  g.run(e, {});
  // The two-channel row loses its ".L" and gets the same key as "Door copy.1.wav", whose copy
  // ending is removed, so rows 1 and 3 can meet as duplicates. The one-channel row keeps ".R" in
  // its key.
  EXPECT_EQ(g.by_id(1)->name_key, "Door.wav");
  EXPECT_EQ(g.by_id(2)->name_key, "Door.R.wav");
  EXPECT_EQ(g.by_id(3)->name_key, "Door.wav");
  // The gathering also notes the path as a split set, which other code can ask for afterwards.
  EXPECT_TRUE(audio::is_split_set_path("/s/Door.L.wav"));
  audio::clear_split_set_paths_for_testing();
}

TEST(Gather, CatalogueFromTheFixtureGenerator) {
  test::TempDir dir;
  auto file = dir / "synthetic.sqlite";
  // The fixed seed gives the same catalogue on each run. Every hundredth record is put in a
  // playlist, which makes 30 of the 3000.
  std::string cmd = fmt::format("python3 '{}/scripts/soundminer_fixture.py' '{}' --rows 3000 --seed 5 --playlist-every 100",
                                ORV_SOURCE_DIR, file.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Gathered g(file);
  // The size is known from opening the file, before anything is gathered.
  EXPECT_EQ(g.db.size, 3000u);
  records::Preferences p;
  p.match_criteria = {"Filename", "Category"};
  p.safe_playlists = true;
  auto e = no_checks();
  e.filename = e.audiosuite = true;
  p.tags = {" AS-", "-RvrsDSP"};
  g.run(e, p);
  // The playlist protection takes out the 30 linked records.
  EXPECT_EQ(g.db.records.size(), 3000u - 30u);
  std::size_t with_category = 0, copies = 0;
  for (const auto& r : g.records()) {
    with_category += r.column_values.contains("Category");
    // A key that differs from the plain file name means that a copy ending or one of the tags was
    // cut off.
    copies += r.name_key != core::path_file_name(r.path);
  }
  EXPECT_EQ(with_category, g.db.records.size());
  EXPECT_GT(copies, 100u);
}

// Cells of megabytes are read apart from the short ones; every text arrives
// whole, beside short rows read in the same chunk, and a row left out gives
// its long texts back without disturbing the next row.
TEST(Gather, CellsOfMegabytesBesideShortOnes) {
  test::TempDir dir;
  // The long cells hold one or three times this many letters, 1048576 or 3145728.
  const std::size_t mb = std::size_t{1} << 20;
  // SQL builds the long texts: replace(hex(zeroblob(n)), '00', 'x') is n letters.
  Gathered g(test::make_catalogue(
      dir / "long.sqlite",
      fmt::format("INSERT INTO justinmetadata (recid, filepath, duration, description, Category, Library) VALUES"
                  " (1, '/Long/' || replace(hex(zeroblob({0})), '00', 'a') || ' copy.wav', '0:01.000',"
                  "  replace(hex(zeroblob({1})), '00', 'd'), replace(hex(zeroblob({0})), '00', 'c'), 'short'),"
                  " (2, '/Short/Door.wav', '0:02.000', 'slam', 'DOORS', replace(hex(zeroblob({1})), '00', 'l')),"
                  " (3, '/Keep/' || replace(hex(zeroblob({0})), '00', 'k') || '.wav', '0:03.000',"
                  "  replace(hex(zeroblob({0})), '00', 'e'), replace(hex(zeroblob({0})), '00', 'f'), 'x'),"
                  " (4, '/Short/Wind.wav', replace(hex(zeroblob({0})), '00', '9'), 'gust', 'WIND', 'lib');",
                  mb, 3 * mb)));
  records::Preferences p;
  p.match_criteria = {"Category"};
  p.preservation_order = {{"Library", records::RuleOperator::Contains, "pro"}};
  // Takes out row 3, whose path, description and Category are all long, so row 4 is read right
  // after a dropped row.
  p.safe_folders = {"/Keep"};
  auto e = no_checks();
  e.filename = true;
  g.run(e, p);
  ASSERT_EQ(g.records().size(), 3u);
  const auto* first = g.by_id(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->path, "/Long/" + std::string(mb, 'a') + " copy.wav");
  // The " copy" ending is removed from a name of a megabyte just as from a short one.
  EXPECT_EQ(first->name_key, std::string(mb, 'a') + ".wav");
  EXPECT_EQ(first->duration, "0:01.000");
  EXPECT_EQ(first->description, std::string(3 * mb, 'd'));
  EXPECT_EQ(first->column_values.find("Category"), std::string(mb, 'c'));
  EXPECT_EQ(first->column_values.find("Library"), "short");
  const auto* second = g.by_id(2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->path, "/Short/Door.wav");
  EXPECT_EQ(second->name_key, "Door.wav");
  EXPECT_EQ(second->description, "slam");
  EXPECT_EQ(second->column_values.find("Category"), "DOORS");
  EXPECT_EQ(second->column_values.find("Library"), std::string(3 * mb, 'l'));
  EXPECT_EQ(g.by_id(3), nullptr);  // in a safe folder
  const auto* fourth = g.by_id(4);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->path, "/Short/Wind.wav");
  // The duration text is stored as it stands; with the duration checks off, nothing tries to read
  // it as a time.
  EXPECT_EQ(fourth->duration, std::string(mb, '9'));
  EXPECT_EQ(fourth->description, "gust");
  EXPECT_EQ(fourth->column_values.find("Category"), "WIND");
}
