// The demo library seen through the application's own code: its planted
// duplicate groups are exactly what filename keys bring together, its WAV
// files describe themselves as the catalogue does, and gathering its
// catalogue tags exactly the planted missing, offline, too short, too long
// and tagged records, and leaves out the playlist records when asked.
// The library is built once by the ctest fixture and found through
// ORV_DEMO_LIBRARY.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "audio/codecs/codec_registry.h"
#include "audio/split/split_names.h"
#include "database/app_state.h"
#include "database/gather.h"
#include "platform/volumes.h"
#include "records/durations.h"
#include "records/filename_keys.h"
#include "records/settings.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Group = std::vector<std::uint64_t>;

struct Row {
  std::uint64_t recid = 0;
  std::string path;
  std::string duration;
  std::string description;
  std::string bwdate;
  std::uint32_t channels = 0;
  std::uint32_t bits = 0;
  std::uint32_t rate = 0;
};

std::string column_text(sqlite3_stmt* st, int i) {
  const auto* text = sqlite3_column_text(st, i);
  return text ? reinterpret_cast<const char*>(text) : "";
}

class DemoLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* root = std::getenv("ORV_DEMO_LIBRARY");
    if (!root) return;
    std::ifstream in(fs::path(root) / "manifest.json");
    manifest_ = nlohmann::json::parse(in);
    sqlite3* db = nullptr;
    const std::string catalogue = manifest_.at("catalogue");
    ASSERT_EQ(sqlite3_open_v2(catalogue.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT recid, filepath, duration, description, BWDate, channels, "
                                 "bitdepth, samplerate FROM justinmetadata ORDER BY recid",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows_.push_back(Row{static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)), column_text(st, 1),
                          column_text(st, 2), column_text(st, 3), column_text(st, 4),
                          static_cast<std::uint32_t>(sqlite3_column_int64(st, 5)),
                          static_cast<std::uint32_t>(sqlite3_column_int64(st, 6)),
                          static_cast<std::uint32_t>(sqlite3_column_int64(st, 7))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }

  void SetUp() override {
    if (!std::getenv("ORV_DEMO_LIBRARY")) GTEST_SKIP() << "ORV_DEMO_LIBRARY is not set";
  }

  static const nlohmann::json& planted(const std::string& name) { return manifest_.at("cases").at(name); }

  static std::set<std::uint64_t> ids(const std::string& name) {
    return planted(name).at("ids").get<std::set<std::uint64_t>>();
  }

  static std::set<Group> groups_of(std::initializer_list<const char*> names) {
    std::set<Group> out;
    for (const char* name : names) {
      for (const auto& g : planted(name).at("groups")) out.insert(g.get<Group>());
    }
    return out;
  }

  // Groups of two or more records with equal filename key, channels and
  // duration (the default match criteria).
  static std::set<Group> duplicate_groups(bool filename, bool audiosuite, bool ignore_filetype) {
    records::Preferences prefs;
    prefs.ignore_filetype = ignore_filetype;
    prefs.tags = planted("audiosuite_renders").at("tags").get<std::vector<std::string>>();
    audio::clear_split_set_paths_for_testing();
    for (const auto& r : rows_) audio::register_split_set_path(r.path, r.channels);
    std::map<std::tuple<std::string, std::uint32_t, std::string>, Group> keyed;
    for (const auto& r : rows_) {
      keyed[{records::compute_filename_key(r.path, filename, audiosuite, prefs), r.channels, r.duration}]
          .push_back(r.recid);
    }
    audio::clear_split_set_paths_for_testing();
    std::set<Group> out;
    for (auto& [key, group] : keyed) {
      if (group.size() < 2) continue;
      std::sort(group.begin(), group.end());
      out.insert(group);
    }
    return out;
  }

  static nlohmann::json manifest_;
  static std::vector<Row> rows_;
};

nlohmann::json DemoLibrary::manifest_;
std::vector<Row> DemoLibrary::rows_;

TEST_F(DemoLibrary, FilenameKeysGroupExactlyThePlantedDuplicates) {
  const auto always = groups_of({"exact_copies", "offline", "playlist", "split_set"});
  EXPECT_EQ(duplicate_groups(false, false, false), always);

  auto with_suffixes = always;
  with_suffixes.merge(groups_of({"copy_suffixes"}));
  EXPECT_EQ(duplicate_groups(true, false, false), with_suffixes);

  auto with_renders = always;
  with_renders.merge(groups_of({"audiosuite_renders"}));
  EXPECT_EQ(duplicate_groups(false, true, false), with_renders);

  auto any_type = always;
  any_type.merge(groups_of({"ignore_filetype"}));
  EXPECT_EQ(duplicate_groups(false, false, true), any_type);
}

// Every file that a codec of ours reads gives the catalogue's length, rate,
// channels and bits; broadcast-wave files also its description and date.
TEST_F(DemoLibrary, FilesDescribeThemselvesAsTheCatalogueDoes) {
  int wavs = 0;
  for (const auto& r : rows_) {
    if (!fs::exists(r.path) || audio::parse_split_name(r.path)) continue;  // one record stands for a split set
    std::unique_ptr<audio::Codec> codec;
    try {
      codec = audio::codec_for_path(r.path);
    } catch (const std::exception&) {
      continue;  // a format that is only decoded, not described
    }
    SCOPED_TRACE(r.path);
    const auto details = codec->info(r.path);
    EXPECT_EQ(details.duration, r.duration);
    EXPECT_EQ(details.sample_rate, r.rate);
    EXPECT_EQ(details.channels, r.channels);
    EXPECT_EQ(details.bits_per_sample, r.bits);
    if (fs::path(r.path).extension() == ".wav") {
      EXPECT_EQ(details.description, r.description);
      EXPECT_EQ(details.origination_date, r.bwdate);
      ++wavs;
    }
  }
  EXPECT_GT(wavs, 100);
}

TEST_F(DemoLibrary, RecordChecksSeeThePlantedCases) {
  const auto offline = ids("offline");
  const auto missing = ids("missing_files");
  const auto too_short = ids("too_short");
  const auto too_long = ids("too_long");
  const double min_dur = planted("too_short").at("min_dur");
  const double max_dur = planted("too_long").at("max_dur");
  std::map<std::string, int> drives;
  for (const auto& r : rows_) {
    SCOPED_TRACE(r.path);
    const bool gone = !fs::exists(r.path);
    EXPECT_EQ(gone, offline.count(r.recid) + missing.count(r.recid) > 0);
    if (gone) {
      EXPECT_EQ(platform::volume_offline(r.path), offline.count(r.recid) > 0);
      if (offline.count(r.recid)) drives[fs::path(*platform::volume_root(r.path)).filename()]++;
    }
    const auto seconds = records::parse_duration_seconds(r.duration);
    ASSERT_TRUE(seconds);
    EXPECT_EQ(*seconds < min_dur, too_short.count(r.recid) > 0);
    EXPECT_EQ(*seconds > max_dur, too_long.count(r.recid) > 0);
  }
  EXPECT_EQ(drives, (planted("offline").at("drives").get<std::map<std::string, int>>()));
}

TEST_F(DemoLibrary, GatheringTagsExactlyThePlantedRecords) {
  records::Enabled checks;
  checks.invalidpath = checks.duration = checks.longduration = checks.filetags = true;
  checks.min_dur = planted("too_short").at("min_dur");
  checks.max_dur = planted("too_long").at("max_dur");
  records::Preferences prefs;
  prefs.match_criteria = {"Filename", "Channels", "Duration"};
  prefs.autoselects = manifest_.at("name_tags").get<std::vector<std::string>>();
  prefs.preservation_order = {{"Pathname", records::RuleOperator::DoesNotContain, "Audio Files"}};

  database::Database db;
  db.open("sqlite://" + manifest_.at("catalogue").get<std::string>(), false);
  database::gather_database_records(db, checks, prefs, core::AppHandle());
  std::map<records::Algorithm, std::set<std::uint64_t>> tagged;
  for (const auto& group : db.records) {
    for (const auto& r : group) {
      for (auto a : records::all_algorithms())
        if (r.algorithms.contains(a)) tagged[a].insert(r.id);
      EXPECT_TRUE(r.column_values.contains("Pathname")) << r.path;
    }
  }
  using records::Algorithm;
  EXPECT_EQ(tagged[Algorithm::InvalidPath], ids("missing_files"));
  EXPECT_EQ(tagged[Algorithm::Offline], ids("offline"));
  EXPECT_EQ(tagged[Algorithm::OfflineFile], ids("offline"));
  EXPECT_EQ(tagged[Algorithm::Duration], ids("too_short"));
  EXPECT_EQ(tagged[Algorithm::LongDuration], ids("too_long"));
  EXPECT_EQ(tagged[Algorithm::FileTags], ids("name_tags"));
  EXPECT_EQ(tagged[Algorithm::Keep].size() + ids("missing_files").size() + ids("too_short").size() +
                ids("too_long").size() + ids("name_tags").size(),
            rows_.size());

  prefs.safe_playlists = true;
  database::gather_database_records(db, checks, prefs, core::AppHandle());
  std::set<std::uint64_t> gathered;
  for (const auto& group : db.records)
    for (const auto& r : group) gathered.insert(r.id);
  EXPECT_EQ(gathered.size(), rows_.size() - ids("playlist").size());
  for (auto id : ids("playlist")) EXPECT_FALSE(gathered.count(id)) << id;
}

}  // namespace
}  // namespace orvane
