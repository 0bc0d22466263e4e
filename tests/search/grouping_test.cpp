/*
 * Drives duplicate grouping on records built in memory: MatchKey turns chosen columns into a
 * comparable key, and find_duplicate_groups sorts a database's records into groups by that key,
 * ranks and tags each group and returns an outcome. The call works on two results at once. It
 * rewrites db.records in place with the keeper first, while the outcome holds a copy of the larger
 * groups taken before marking. The tests therefore check both sides, along with progress messages
 * and cancelling. Preferences have to be set before the records are keyed, because a record's
 * filename key is worked out from them.
 */
#include "search/grouping.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/progress.h"
#include "search/match_key.h"
#include "search_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::search;
using records::FileRecord;
using orvane::test::keyed;
using orvane::test::record;

namespace {

// Puts each record in a group of its own, so any larger group seen after the call was formed by
// the grouping. The vector is taken by value, which lets the records be moved out without touching
// the caller's.
database::Database db_of(std::vector<records::FileRecord> records) {
  database::Database db;
  for (auto& r : records) db.records.push_back({std::move(r)});
  return db;
}

// Reduces groups to their paths so that one comparison checks membership, the order of the groups
// and the order inside them. An empty group would show up as an empty inner list instead of being
// dropped.
std::vector<std::vector<std::string>> group_paths(const records::RecordGroups& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (const auto& r : g) out.back().push_back(r.path);
  }
  return out;
}

}  // namespace

TEST(MatchKey, SixFixedNamesThenExtraColumns) {
  auto r = record("/x/Door.wav", {{"SampleRate", "96000"}, {"Category", "DOORS"}});
  r.name_key = "Door.wav";
  r.duration = "0:01.000";
  r.description = "slam";
  r.samplerate = 48000;
  r.bitdepth = 24;
  r.channels = 2;
  // Column names are matched with case: "Samplerate" reads the record's own field (48000), while
  // "SampleRate" is an extra column holding 96000. "Nope" is neither, and gives an empty part
  // instead of being skipped, so the key keeps one part per criterion.
  MatchKey key({"Filename", "Duration", "Description", "Samplerate", "Bitdepth", "Channels", "SampleRate", "Category",
                "Nope"},
               false);
  EXPECT_EQ(key.parts(r), (std::vector<std::string>{"Door.wav", "0:01.000", "slam", "48000", "24", "2", "96000",
                                                    "DOORS", ""}));
  // With the second argument true, Duration adds no part at all, not even an empty one, which
  // leaves only the Category value.
  EXPECT_EQ(MatchKey({"Duration", "Category"}, true).parts(r), (std::vector<std::string>{"DOORS"}));
  auto other = r;
  // Values compare with case, so "doors" differs from "DOORS". Putting the old value back makes
  // the keys equal again, and equal keys must also hash equally or a hashed lookup would miss the
  // match.
  other.column_values.set("Category", "doors");
  EXPECT_FALSE(key.equal(r, other));
  other.column_values.set("Category", "DOORS");
  EXPECT_TRUE(key.equal(r, other));
  EXPECT_EQ(key.hash(r), key.hash(other));
}

TEST(DuplicateGrouping, GroupsByCriteriaWithFilenameKeys) {
  records::Preferences prefs;
  prefs.match_criteria = {"Filename", "Category"};
  prefs.tags = {"AS-"};
  records::Enabled enabled;
  enabled.basic = enabled.filename = enabled.audiosuite = true;
  enabled.invalidpath = true;  // trust the gathering's tags: no file is looked for
  // Three names reduce to the key "Door.wav" with Category DOORS: the plain one, the "copy" one
  // and the AS- one. "/c/Door.1.wav" stays out because its category is in lower case, and the
  // .flac because its key still carries the file type. The plain original is deliberately not the
  // first of its group, so that ranking has to move it.
  auto db = db_of({
      keyed("/a/Door copy.wav", prefs, {{"Category", "DOORS"}}),
      keyed("/a/Wind.wav", prefs, {{"Category", "WIND"}}),
      keyed("/b/Door.wav", prefs, {{"Category", "DOORS"}}),
      keyed("/c/Door AS-Verb.wav", prefs, {{"Category", "DOORS"}}),
      keyed("/c/Door.1.wav", prefs, {{"Category", "doors"}}),
      keyed("/d/Door.flac", prefs, {{"Category", "DOORS"}}),
  });
  auto outcome = find_duplicate_groups(core::AppHandle(), db, enabled, prefs);
  // The outcome is a variant, and get_if gives null for another alternative. The assert stops the
  // test before that pointer is used.
  auto* dup = std::get_if<DuplicatesOutcome>(&outcome);
  ASSERT_NE(dup, nullptr);
  EXPECT_TRUE(dup->skip_file_check);
  // Groups stand in the order in which their first record arrived, so the Door group leads thanks
  // to "/a/Door copy.wav". Inside it the keeper has moved to the front, followed by the numbered
  // copy and then the AudioSuite one.
  EXPECT_EQ(group_paths(db.records),
            (std::vector<std::vector<std::string>>{{"/b/Door.wav", "/a/Door copy.wav", "/c/Door AS-Verb.wav"},
                                                   {"/a/Wind.wav"},
                                                   {"/c/Door.1.wav"},
                                                   {"/d/Door.flac"}}));
  // The outcome keeps the groups of two or more as they were before marking.
  ASSERT_EQ(dup->groups.size(), 1u);
  EXPECT_EQ(group_paths(dup->groups)[0],
            (std::vector<std::string>{"/a/Door copy.wav", "/b/Door.wav", "/c/Door AS-Verb.wav"}));
  // Reasons are written during marking, so the groups copied earlier have none.
  EXPECT_FALSE(dup->groups[0][0].why.has_value());
  const auto& g = db.records[0];
  // The sets are compared whole, so a leftover tag would fail too. The keeper has Basic beside
  // Keep, while the two copies have lost Keep and carry only the tag that names their kind. The
  // lone Wind record passes through with Keep alone.
  EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Basic, records::Algorithm::Keep}));
  EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::SimilarFilename}));
  EXPECT_EQ(g[2].algorithms, records::AlgorithmSet({records::Algorithm::Tags}));
  EXPECT_EQ(db.records[1][0].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));

  // With ignore_filetype the .flac copy joins the Door group.
  prefs.ignore_filetype = true;
  // The records are keyed afresh after the preference changes; those in db still have keys made
  // with the file type.
  auto db2 = db_of({keyed("/b/Door.wav", prefs, {{"Category", "DOORS"}}),
                    keyed("/d/Door.flac", prefs, {{"Category", "DOORS"}})});
  find_duplicate_groups(core::AppHandle(), db2, enabled, prefs);
  EXPECT_EQ(db2.records.size(), 1u);
}

TEST(DuplicateGrouping, EmptyCriteriaAndEmptySources) {
  records::Preferences prefs;
  records::Enabled enabled;
  enabled.basic = enabled.invalidpath = true;
  // No criterion is put in the preferences, and three records with different paths still fall into
  // one group: nothing in the key tells them apart.
  auto db = db_of({record("/a/1.wav"), record("/a/2.wav"), record("/a/3.wav")});
  find_duplicate_groups(core::AppHandle(), db, enabled, prefs);
  ASSERT_EQ(db.records.size(), 1u);
  EXPECT_EQ(db.records[0].size(), 3u);

  // No records is a finished search with nothing found, so the outcome is a DuplicatesOutcome
  // without groups. EmptyOutcome is what a cancelled search returns.
  database::Database none;
  auto outcome = find_duplicate_groups(core::AppHandle(), none, enabled, prefs);
  ASSERT_TRUE(std::holds_alternative<DuplicatesOutcome>(outcome));
  EXPECT_TRUE(std::get<DuplicatesOutcome>(outcome).groups.empty());
  EXPECT_TRUE(none.records.empty());

  // A lone record stays in the database as a group of one but is left out of the outcome, which
  // lists groups of two or more.
  auto one = db_of({record("/a/1.wav")});
  outcome = find_duplicate_groups(core::AppHandle(), one, enabled, prefs);
  EXPECT_TRUE(std::get<DuplicatesOutcome>(outcome).groups.empty());
  EXPECT_EQ(one.records.size(), 1u);
}

// Records that arrive in groups of several (as Compare leaves them), in empty
// groups and alone are grouped as one list in that order: a record that
// shares its group with others but not its key stands alone afterwards, and
// a record alone in its group joins its copies elsewhere.
TEST(DuplicateGrouping, RecordsArrivingInGroupsOfSeveral) {
  records::Preferences prefs;
  prefs.match_criteria = {"Category"};
  records::Enabled enabled;
  enabled.basic = enabled.invalidpath = true;
  database::Database db;
  // These two arrive together but differ in Category, so they have to be parted.
  db.records.push_back({record("/a/1.wav", {{"Category", "DOORS"}}), record("/a/2.wav", {{"Category", "WIND"}})});
  db.records.emplace_back();
  db.records.push_back({record("/b/3.wav", {{"Category", "RAIN"}})});
  db.records.push_back({record("/b/4.wav", {{"Category", "DOORS"}})});
  db.records.push_back({record("/c/5.wav", {{"Category", "FIRE"}}), record("/c/6.wav", {{"Category", "WIND"}}),
                        record("/c/7.wav", {{"Category", "ICE"}})});
  auto outcome = find_duplicate_groups(core::AppHandle(), db, enabled, prefs);
  auto* dup = std::get_if<DuplicatesOutcome>(&outcome);
  ASSERT_NE(dup, nullptr);
  // The new groups follow the first sight of each category in the flattened list: DOORS, WIND,
  // RAIN, FIRE, ICE. DOORS gathers records from the first and fourth arriving groups, WIND from
  // the first and last, and the empty group leaves no trace.
  EXPECT_EQ(group_paths(db.records), (std::vector<std::vector<std::string>>{{"/a/1.wav", "/b/4.wav"},
                                                                            {"/a/2.wav", "/c/6.wav"},
                                                                            {"/b/3.wav"},
                                                                            {"/c/5.wav"},
                                                                            {"/c/7.wav"}}));
  EXPECT_EQ(group_paths(dup->groups),
            (std::vector<std::vector<std::string>>{{"/a/1.wav", "/b/4.wav"}, {"/a/2.wav", "/c/6.wav"}}));
  // Checks that records which end up alone still have their column values after being moved
  // between groups, and not just their paths.
  EXPECT_EQ(db.records[2][0].column_values.find("Category"), "RAIN");
  EXPECT_EQ(db.records[4][0].column_values.find("Category"), "ICE");
}

TEST(DuplicateGrouping, OnlyTheMissingFileCheckLetsTheKeeperChoiceTrustTheTags) {
  records::Preferences prefs;
  prefs.match_criteria = {"Description"};
  // The four pairs vary both switches independently, which shows that dual_mono has no say in
  // whether the tags are trusted.
  const std::pair<bool, bool> cases[] = {{true, false}, {false, true}, {true, true}, {false, false}};
  for (auto [invalidpath, dual_mono] : cases) {
    records::Enabled enabled;
    enabled.basic = true;
    enabled.invalidpath = invalidpath;
    enabled.dual_mono = dual_mono;
    test::TempDir dir;
    // Only b.wav is written. The a.wav record has no file behind it, and both have the same
    // description, so they form one group with a.wav as first candidate.
    test::write_file(dir / "b.wav", "x");
    auto db = db_of({record((dir / "a.wav").string()), record((dir / "b.wav").string())});
    auto outcome = find_duplicate_groups(core::AppHandle(), db, enabled, prefs);
    EXPECT_EQ(std::get<DuplicatesOutcome>(outcome).skip_file_check, invalidpath) << dual_mono;
    // Without the check the first candidate is looked for and found gone.
    ASSERT_EQ(db.records.size(), 1u);
    // If the file is looked for, a.wav is found gone, drops to second place and is tagged
    // InvalidPath. If the tags are trusted nobody looks, and neither record has that tag.
    EXPECT_EQ(db.records[0][1].algorithms.contains(records::Algorithm::InvalidPath), !invalidpath) << dual_mono;
  }
}

TEST(DuplicateGrouping, ProgressEvery1231Records) {
  auto sink = std::make_shared<test::EventRecorder>();
  core::AppHandle app(sink, std::make_shared<core::StateRegistry>());
  // The stages are installed through a free function and not through this app handle, so they are
  // cleared after the call to keep them from reaching later tests.
  core::install_progress_stages({{"Grouping records", 2.0}, {"Marking duplicates", 20.0}});
  records::Preferences prefs;
  prefs.match_criteria = {"Description"};
  records::Enabled enabled;
  enabled.basic = enabled.invalidpath = true;
  std::vector<records::FileRecord> records;
  for (int i = 0; i < 2462; ++i) {
    auto r = record("/a/" + std::to_string(i) + ".wav");
    // Integer division pairs the records: 0 and 1 get "0", 2460 and 2461 get "1230". That makes
    // 1231 groups of two, so both the record count and the group count land on the reporting step.
    r.description = std::to_string(i / 2);
    records.push_back(std::move(r));
  }
  auto db = db_of(std::move(records));
  find_duplicate_groups(app, db, enabled, prefs);
  core::clear_progress_stages();
  auto subs = sink->messages("search-sub-status");
  std::vector<std::string> organizing;
  for (auto& m : subs)
    if (m.starts_with("Organizing")) organizing.push_back(m);
  // Sorting makes the check independent of the order in which the reports arrive. 2462 is twice
  // 1231, so the last step and the closing report give the same text, and it is expected twice.
  std::sort(organizing.begin(), organizing.end());
  EXPECT_EQ(organizing, (std::vector<std::string>{"Organizing Records: 1231/2462", "Organizing Records: 2462/2462",
                                                  "Organizing Records: 2462/2462"}));
  EXPECT_EQ(db.records.size(), 1231u);
  // 1231 groups: one report at 1231, then the final one names the record count.
  std::vector<std::string> marking;
  for (auto& m : subs)
    if (m.starts_with("Marking")) marking.push_back(m);
  // These are compared unsorted, so the closing report has to come last.
  EXPECT_EQ(marking, (std::vector<std::string>{"Marking Duplicates: 1231/1231", "Marking Duplicates: 2462/2462"}));
}

TEST(DuplicateGrouping, CancelLeavesRecordsFlattened) {
  auto sink = std::make_shared<test::EventRecorder>();
  core::AppHandle app(sink, std::make_shared<core::StateRegistry>());
  records::Preferences prefs;
  records::Enabled enabled;
  enabled.basic = true;
  auto db = db_of({record("/a/1.wav"), record("/a/2.wav")});
  // The flag is raised before the call, so the search finds itself cancelled at its first check.
  // The records must survive that, gathered in one group.
  db.cancel->store(true);
  auto outcome = find_duplicate_groups(app, db, enabled, prefs);
  EXPECT_TRUE(std::holds_alternative<EmptyOutcome>(outcome));
  ASSERT_EQ(db.records.size(), 1u);
  EXPECT_EQ(db.records[0].size(), 2u);
  // Either nothing was reported or the last message is not about marking. The empty case is tested
  // first because back() on an empty list is undefined.
  EXPECT_TRUE(sink->messages("search-sub-status").empty() ||
              sink->messages("search-sub-status").back().find("Marking") == std::string::npos);
}

TEST(DuplicateGrouping, FlattenAndSplit) {
  records::RecordGroups groups{{record("/1"), record("/2")}, {}, {record("/3")}};
  // Flattening joins the groups in order and the empty one vanishes; splitting then gives each
  // record its own group, still in that order.
  flatten_groups(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].size(), 3u);
  split_into_single_groups(groups);
  EXPECT_EQ(group_paths(groups), (std::vector<std::vector<std::string>>{{"/1"}, {"/2"}, {"/3"}}));
}
