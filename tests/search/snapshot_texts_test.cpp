#include "search/snapshot_texts.h"

#include <gtest/gtest.h>

#include <map>

#include "search/grouping.h"
#include "search_fixtures.h"

using namespace orvane;
using namespace orvane::search;
using orvane::test::keyed;

namespace {

// Records of three sounds, two of them with copies; ids 1 to 5.
std::vector<records::FileRecord> copies_of_sounds(const records::Preferences& prefs) {
  std::vector<records::FileRecord> out{
      keyed("/a/Door copy.wav", prefs, {{"Category", "DOORS"}, {"Library", std::string(1 << 20, 'L')}}),
      keyed("/a/Wind.wav", prefs, {{"Category", "WIND"}}),
      keyed("/b/Door.wav", prefs, {{"Category", "DOORS"}, {records::kPeakColumn, "-3"}}),
      keyed("/c/Rain.wav", prefs, {{"Category", "RAIN"}}),
      keyed("/d/Rain copy.wav", prefs, {{"Category", "RAIN"}}),
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].id = i + 1;
    out[i].description = "take " + std::to_string(i) + std::string(1 << 16, '.');
    out[i].duration = "0:0" + std::to_string(i) + ".000";
  }
  return out;
}

database::Database db_of(std::vector<records::FileRecord> records) {
  database::Database db;
  for (auto& r : records) db.records.push_back({std::move(r)});
  return db;
}

}  // namespace

// The snapshot of a search that defers its texts reads, once they are moved
// in, exactly as the records were before marking, whatever the marking and
// later stages changed in the marked records.
TEST(SnapshotTexts, DeferredTextsGiveTheRecordsAsGathered) {
  records::Preferences prefs;
  prefs.match_criteria = {"Filename", "Category"};
  records::Enabled enabled;
  enabled.basic = enabled.filename = enabled.invalidpath = true;
  const auto gathered = copies_of_sounds(prefs);
  std::map<std::uint64_t, records::FileRecord> by_id;
  for (const auto& r : gathered) by_id.emplace(r.id, r);

  auto db = db_of(gathered);
  auto outcome = find_duplicate_groups(core::AppHandle(), db, enabled, prefs, SnapshotTexts::Deferred);
  auto& dup = std::get<DuplicatesOutcome>(outcome);
  ASSERT_TRUE(dup.texts_pending);
  ASSERT_EQ(dup.groups.size(), 2u);
  EXPECT_TRUE(dup.groups[0][0].path.empty());
  // Until then the records wait without their texts, stage columns apart.
  for (const auto& g : dup.groups)
    for (const auto& r : g) EXPECT_EQ(r.column_values.size(), r.id == 3 ? 1u : 0u) << r.id;

  // Later stages add their columns and tags to the marked records.
  for (auto& g : db.records)
    for (auto& r : g) {
      r.column_values.set(records::kTrimColumn, "0.50,1.25");
      r.column_values.set(records::kPeakColumn, "-12");
      r.algorithms.insert(records::Algorithm::TrimSilence);
      r.dual_mono = records::kDualMonoYes;
    }
  take_snapshot_texts(dup, db.records);
  EXPECT_FALSE(dup.texts_pending);
  std::vector<std::vector<std::uint64_t>> ids;
  for (const auto& g : dup.groups) {
    ids.emplace_back();
    for (const auto& r : g) {
      ids.back().push_back(r.id);
      EXPECT_EQ(r, by_id.at(r.id)) << r.id;
    }
  }
  EXPECT_EQ(ids, (std::vector<std::vector<std::uint64_t>>{{1, 3}, {4, 5}}));
  // Moving them in twice changes nothing.
  take_snapshot_texts(dup, db.records);
  EXPECT_EQ(dup.groups[0][0], by_id.at(1));
}

// Records that share an id cannot be found again by it: the outcome copies
// them whole, as it does without deferring.
TEST(SnapshotTexts, SharedIdsAreCopiedWhole) {
  records::Preferences prefs;
  prefs.match_criteria = {"Filename", "Category"};
  records::Enabled enabled;
  enabled.basic = enabled.filename = enabled.invalidpath = true;
  auto gathered = copies_of_sounds(prefs);
  gathered[3].id = 1;
  auto db = db_of(gathered);
  auto outcome = find_duplicate_groups(core::AppHandle(), db, enabled, prefs, SnapshotTexts::Deferred);
  auto& dup = std::get<DuplicatesOutcome>(outcome);
  EXPECT_FALSE(dup.texts_pending);
  ASSERT_EQ(dup.groups.size(), 2u);
  EXPECT_EQ(dup.groups[0][0], gathered[0]);
  EXPECT_EQ(dup.groups[1][0], gathered[3]);
}

TEST(SnapshotTexts, AMissingRecordIsAFault) {
  DuplicatesOutcome dup;
  records::FileRecord r;
  r.id = 9;
  dup.groups = {{r}};
  dup.texts_pending = true;
  records::RecordGroups marked{{}};
  EXPECT_THROW(take_snapshot_texts(dup, marked), std::logic_error);
}
