/*
 * Covers two parts of a search: comparing its records with another catalogue, and dealing with
 * drives that are not connected or can't be read. The tests build records by hand and let the code
 * change their algorithm tags in place. They then read the tags, or the events that reach a
 * recording sink through the AppHandle. The permission tests work on real temporary files, and one
 * may fork a child process so that it can probe without root's rights.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "platform/volumes.h"
#include "search/compare.h"
#include "search/drive_check.h"
#include "search/pipeline.h"
#include "search_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::search;
using records::FileRecord;
using orvane::test::record;

namespace {

// Sets the name key and duration text by hand, so each row controls exactly what is compared.
records::FileRecord timed(const std::string& name, const std::string& duration, std::initializer_list<std::pair<std::string, std::string>> cols = {}) {
  auto r = record("/x/" + name, cols);
  r.name_key = name;
  r.duration = duration;
  return r;
}

// One flag for each record, in order, telling whether the comparison tagged it.
std::vector<bool> marked(const std::vector<records::FileRecord>& rs) {
  std::vector<bool> out;
  for (const auto& r : rs) out.push_back(r.algorithms.contains(records::Algorithm::Compare));
  return out;
}
}  // namespace

TEST(Compare, MatchesKeysAndDurationsWithinAMillisecond) {
  records::Preferences prefs;
  // A match needs all three to agree: name key and library exactly, duration within the tolerance.
  prefs.match_criteria = {"Filename", "Duration", "Library"};
  records::Enabled enabled;
  std::vector<records::FileRecord> others{timed("a.wav", "1:02.000", {{"Library", "L"}}), timed("b.wav", "odd"),
                                 timed("c.wav", "0:01.000")};
  std::vector<records::FileRecord> mine{timed("a.wav", "1:02.001", {{"Library", "L"}}),  // within 1 ms
                               timed("a.wav", "1:02.002", {{"Library", "L"}}),  // 2 ms off
                               timed("b.wav", "odd"),                           // same unparsed text
                               timed("b.wav", "odd "),                          // other text
                               timed("c.wav", "0:01.000", {{"Library", "M"}}),  // other library
                               timed("c.wav", "0:01.000", {{"Library", ""}})};  // empty equals absent
  mark_compared_records(core::AppHandle(), mine, others, enabled, prefs);
  EXPECT_EQ(marked(mine), (std::vector<bool>{true, false, true, false, false, true}));
  // Keep goes to the record that found no partner, not to the one marked for it.
  EXPECT_FALSE(mine[0].algorithms.contains(records::Algorithm::Keep));
  EXPECT_TRUE(mine[1].algorithms.contains(records::Algorithm::Keep));

  // Turns the marking round: now the record absent from the other side is marked, and the one with
  // a partner is not.
  enabled.compare_missing = true;
  std::vector<records::FileRecord> again{timed("a.wav", "1:02.001", {{"Library", "L"}}), timed("z.wav", "0:01.000")};
  mark_compared_records(core::AppHandle(), again, others, enabled, prefs);
  EXPECT_EQ(marked(again), (std::vector<bool>{false, true}));

  // Duration alone: the key is empty, so any record within a millisecond matches.
  prefs.match_criteria = {"Duration"};
  enabled.compare_missing = false;
  // 0:00.999 is 1 ms away from the 0:01.000 of c.wav, so it matches under another name. No record
  // lies near 0:05.000.
  std::vector<records::FileRecord> by_time{timed("q.wav", "0:00.999"), timed("r.wav", "0:05.000")};
  mark_compared_records(core::AppHandle(), by_time, others, enabled, prefs);
  EXPECT_EQ(marked(by_time), (std::vector<bool>{true, false}));
}

TEST(Compare, Labels) {
  records::Enabled e;
  e.compare_db = "sqlite:///Users/me/Other Library.sqlite";
  EXPECT_EQ(compare_label(e), "Other Library");
  // compare_db is still set, so this also shows that folders take precedence over the catalogue. A
  // single folder gives its name, several give their count.
  e.compare_folders = {"/Sounds/Field/"};
  EXPECT_EQ(compare_label(e), "Field");
  e.compare_folders = {"/a", "/b"};
  EXPECT_EQ(compare_label(e), "2 folders");
}

TEST(Compare, AnUnopenableSourceFailsTheSearchAndMarksNothing) {
  database::Database db;
  db.records = {{record("/x/a.wav")}, {record("/x/b.wav")}};
  records::Enabled e;
  e.dbcompare = true;
  e.compare_db = "sqlite:///nonexistent/orvane/compare.sqlite";
  // Nothing compared must not read as "nothing found".
  try {
    run_compare(core::AppHandle(), db, e, records::Preferences{});
    FAIL() << "no failure";
  } catch (const SearchFailure& f) {
    // Only the start and end are fixed; the text between them is the reason the opening failed.
    EXPECT_TRUE(std::string(f.what()).starts_with("The catalogue to compare against (compare) couldn't be opened: "))
        << f.what();
    EXPECT_TRUE(std::string(f.what()).ends_with(". Choose it again in the Search window, then search again."));
  }
  // The failure must leave the records as they were, with none removed and none tagged.
  EXPECT_EQ(db.records.size(), 2u);
  EXPECT_FALSE(db.records[0][0].algorithms.contains(records::Algorithm::Compare));
}

TEST(DriveCheck, OfflineReportCountsPerDriveAndClearsTheTag) {
  // The test keeps its own pointer to the sink so that it can read the events afterwards.
  auto sink = std::make_shared<test::EventRecorder>();
  core::AppHandle app(sink, std::make_shared<core::StateRegistry>());
  // The drive is the part after /Volumes/; other paths are counted together as "a drive". e.wav
  // has no Offline tag, so that last group adds 1 and not 2.
  records::RecordGroups groups{
      {record("/Volumes/Field Recordings/a.wav", {}, {records::Algorithm::Offline, records::Algorithm::Keep})},
      {record("/Volumes/Archive 2/b.wav", {}, {records::Algorithm::Offline}), record("/Volumes/Archive 2/c.wav", {}, {records::Algorithm::Offline})},
      {record("/home/me/d.wav", {}, {records::Algorithm::Offline}), record("/home/me/e.wav")},
  };
  report_offline_drives(app, groups);
  for (const auto& g : groups)
    for (const auto& r : g) EXPECT_FALSE(r.algorithms.contains(records::Algorithm::Offline));
  std::vector<core::EventPayload> reasons;
  for (auto& [e, p] : sink->events)
    if (e == "search-reason") reasons.push_back(p);
  // However many drives are affected, a single event reports them all.
  ASSERT_EQ(reasons.size(), 1u);
  // The drive with two files is named first, although the group of the other drive came before it.
  EXPECT_EQ(reasons[0].dump(),
            core::EventPayload({{"reason", "Media Offline"},
                          {"detail", "Skipped files whose drive isn't connected: 2 on “Archive 2”, 1 on “Field Recordings”, 1 "
                                     "on “a drive”. Connect the drive and search again."}})
                .dump());

  sink->events.clear();
  // The first report took the Offline tags away, so a second one finds nothing to tell.
  report_offline_drives(app, groups);
  for (auto& [e, p] : sink->events) EXPECT_NE(e, "search-reason");
}

// A result of many groups is counted in parts by all workers: the counts
// add up to those written here, whatever the parts.
TEST(DriveCheck, OfflineReportOfManyGroupsAddsUpEveryDrive) {
  auto sink = std::make_shared<test::EventRecorder>();
  core::AppHandle app(sink, std::make_shared<core::StateRegistry>());
  records::RecordGroups groups;
  // Runs of 1000 groups: drive A, drive B, then files on no drive, and again.
  for (int run = 0; run < 30; ++run) {
    // Each of the three kinds gets 10 of the 30 runs, which makes 10 * 1000 = 10000 tagged files.
    // The " copy" records on drive B have no tag; counting them by mistake would give 20000 there.
    for (int i = 0; i < 1000; ++i) {
      const std::string n = std::to_string(run * 1000 + i);
      if (run % 3 == 0) groups.push_back({record("/Volumes/A/" + n + ".wav", {}, {records::Algorithm::Offline})});
      else if (run % 3 == 1)
        groups.push_back({record("/Volumes/B/" + n + ".wav", {}, {records::Algorithm::Offline}),
                          record("/Volumes/B/" + n + " copy.wav")});
      else groups.push_back({record("/tmp/" + n + ".wav", {}, {records::Algorithm::Offline})});
    }
  }
  report_offline_drives(app, groups);
  for (const auto& g : groups)
    for (const auto& r : g) EXPECT_FALSE(r.algorithms.contains(records::Algorithm::Offline));
  std::vector<core::EventPayload> reasons;
  for (auto& [e, p] : sink->events)
    if (e == "search-reason") reasons.push_back(p);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0]["detail"], "Skipped files whose drive isn't connected: 10000 on “A”, 10000 on “B”, 10000 on "
                                  "“a drive”. Connect the drive and search again.");
}

TEST(DriveCheck, MarksUnreadFilesOnUnconnectedDrives) {
  // Drops remembered answers about volumes, so that an earlier test can't decide this one.
  platform::clear_volume_cache_for_testing();
  records::RecordGroups groups{{record("/Volumes/Orvane Absent Drive/a.wav"),
                                 record("/Volumes/Orvane Absent Drive/b.wav", {}, {records::Algorithm::InvalidPath})},
                                {record("/Volumes/Orvane Absent Drive/c.wav"), record("/tmp/d.wav")}};
  // The flags tell which files were read, counted across the groups: a.wav and b.wav were not,
  // c.wav was. Only a.wav gets the tag, because b.wav already has InvalidPath, c.wav was read, and
  // d.wav is not on the absent drive.
  mark_offline_unscanned(groups, {false, false, true});
  EXPECT_TRUE(groups[0][0].algorithms.contains(records::Algorithm::Offline));
  EXPECT_FALSE(groups[0][1].algorithms.contains(records::Algorithm::Offline));
  EXPECT_FALSE(groups[1][0].algorithms.contains(records::Algorithm::Offline));
  EXPECT_FALSE(groups[1][1].algorithms.contains(records::Algorithm::Offline));
}

TEST(DriveCheck, ProbeRefusesUnreadableFiles) {
  test::TempDir dir;
  auto locked = (dir / "Locked.wav").string();
  // Mode 0 then stops the file from being read, while 0755 on the folder lets another user still
  // reach it. The refusal is thus about the file and not about its folder.
  test::write_file(locked, "x");
  ::chmod(locked.c_str(), 0);
  ::chmod(dir.path().c_str(), 0755);
  // The missing file comes first and must not count as a refusal; probing goes on to the locked
  // one.
  records::RecordGroups groups{{record((dir / "missing.wav").string())}, {record(locked)}};
  const std::string expected =
      "Permission denied: Orvane cannot read your audio files. Please grant Full Disk Access in System "
      "Settings > Privacy & Security. (Failed on: Locked.wav)";
  // Root can read a file in spite of mode 0, so this branch serves ordinary users only.
  if (::access(locked.c_str(), R_OK) != 0) {
    auto refusal = probe_drive_permissions(core::AppHandle(), groups);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, expected);
    return;
  }
  // Running as root: probe from a child process that gave its rights up.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child can't report through the test framework, so its exit code carries the result. It
  // leaves with _exit, which skips the destructors and exit handlers inherited from the parent;
  // otherwise it could delete the temporary folder too early.
  if (pid == 0) {
    // The group has to go first, because after setuid the process no longer has the right to
    // change it. Code 3 means that the rights couldn't be given up.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto refusal = probe_drive_permissions(core::AppHandle(), groups);
    ::_exit(refusal && *refusal == expected ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  // Where rights can't be dropped nothing was probed, so the test is skipped instead of failed.
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DriveCheck, ProbeStopsAtTheFirstReadableFile) {
  test::TempDir dir;
  auto ok = (dir / "ok.wav").string();
  // Both files lie in one temporary folder and so on one drive, which is what lets the first
  // answer for the second.
  test::write_file(ok, "x");
  auto locked = (dir / "Locked.wav").string();
  test::write_file(locked, "x");
  ::chmod(locked.c_str(), 0);
  // The readable file ends probing of this drive, so the locked one is never opened.
  records::RecordGroups groups{{record(ok)}, {record(locked)}};
  // No value means that nothing was refused.
  EXPECT_FALSE(probe_drive_permissions(core::AppHandle(), groups).has_value());
}
