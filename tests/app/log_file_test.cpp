#include "app/log_file.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::app;
using orvane::test::read_file;
using orvane::test::TempDir;
using orvane::test::write_file;

namespace {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::shared_ptr<core::log::Sink> open_in(const fs::path& dir, std::time_t fixed_now = 0,
                                   std::uint64_t limit = kLogRotateBytes) {
  LogFileOptions o;
  o.dir = dir;
  o.rotate_bytes = limit;
  if (fixed_now) o.now = [fixed_now] { return fixed_now; };
  return open_log_file(o);
}

std::time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// One record's line length: the prefix has a fixed width.
std::size_t line_length(std::string_view level, std::string_view target, std::string_view msg) {
  return std::string_view("[2025-01-01][00:00:00]").size() + level.size() + 2 + target.size() + 2 + 1 +
         msg.size() + 1;
}

}  // namespace

TEST(LogFile, LinesHaveTheFixedFormInLocalTime) {
  TempDir dir;
  auto sink = open_in(dir.path());
  std::string before = fmt::format("[{:%Y-%m-%d][%H:%M}", fmt::localtime(std::time(nullptr)));
  sink->write(core::log::Level::Info, "orvan_lib::search", "Found 3 groups");
  sink->write(core::log::Level::Warn, "orvan_lib::orvan_db", "slow");
  sink->write(core::log::Level::Error, "orvan_lib::logging", "PANIC on thread 'main': x\n  0: frame");
  std::string after = fmt::format("[{:%Y-%m-%d][%H:%M}", fmt::localtime(std::time(nullptr)));
  std::string text = read_file(dir / kLogFileName);
  std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[orvan_lib::search\] Found 3 groups\n)"
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[orvan_lib::orvan_db\] slow\n)"
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\]\[orvan_lib::logging\] PANIC on thread 'main': x\n  0: frame\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_TRUE(text.rfind(before, 0) == 0 || text.rfind(after, 0) == 0) << text;
}

TEST(LogFile, InfoForEveryTargetButWarnForTheLibraries) {
  TempDir dir;
  auto sink = open_in(dir.path());
  struct Case {
    core::log::Level level;
    const char* target;
    bool passes;
  } cases[] = {
      {core::log::Level::Info, "orvan_lib::search", true},
      {core::log::Level::Debug, "orvan_lib::audio::playback", false},
      {core::log::Level::Trace, "orvan_lib::search", false},
      {core::log::Level::Info, "sqlite", false},
      {core::log::Level::Warn, "sqlite", true},
      {core::log::Level::Info, "ffmpeg", false},
      {core::log::Level::Info, "ffmpeg::flac", false},
      {core::log::Level::Error, "ffmpeg::mov,mp4,m4a,3gp,3g2,mj2", true},
      {core::log::Level::Info, "sqlitex", true},           // not the library's target
      {core::log::Level::Info, "orvan_lib::sqlite", true},  // ours, about SQLite
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sink->enabled(c.level, c.target), c.passes) << c.target;
    sink->write(c.level, c.target, "m");
  }
  std::string text = read_file(dir / kLogFileName);
  std::size_t lines = std::count(text.begin(), text.end(), '\n');
  EXPECT_EQ(lines, 5u) << text;
}

TEST(LogFile, RotatesOnlyWhenARecordWouldPassTheLimit) {
  const std::string target = "t", msg = "0123456789";
  const std::size_t record = line_length("INFO", target, msg);
  for (std::size_t extra : {0, 1}) {
    TempDir dir;
    // extra 0: the record fills the file to exactly 5 MiB; extra 1: one byte past it.
    write_file(dir / kLogFileName, std::string(kLogRotateBytes - record + extra, 'x'));
    auto sink = open_in(dir.path());
    sink->write(core::log::Level::Info, target, msg);
    auto names = names_in(dir.path());
    if (extra == 0) {
      EXPECT_EQ(names.size(), 1u);
      EXPECT_EQ(fs::file_size(dir / kLogFileName), kLogRotateBytes);
      // The file is full now: any further record rotates it first.
      sink->write(core::log::Level::Info, target, msg);
      names = names_in(dir.path());
    }
    ASSERT_EQ(names.size(), 2u) << extra;
    EXPECT_EQ(fs::file_size(dir / kLogFileName), record);
    std::string rotated = *std::find_if(names.begin(), names.end(), [](const std::string& n) { return n != kLogFileName; });
    EXPECT_TRUE(std::regex_match(rotated, std::regex(R"(Orvane_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)"))) << rotated;
    EXPECT_EQ(fs::file_size(dir / rotated), kLogRotateBytes - record + extra + (extra == 0 ? record : 0));
  }
}

TEST(LogFile, AFileAtTheLimitIsRotatedAtOpen) {
  for (std::uint64_t size : {kLogRotateBytes - 1, kLogRotateBytes, kLogRotateBytes + 100}) {
    TempDir dir;
    write_file(dir / kLogFileName, std::string(size, 'x'));
    auto sink = open_in(dir.path(), local_time(2025, 3, 1, 14, 5, 9));
    bool rotated = size >= kLogRotateBytes;
    EXPECT_EQ(fs::exists(dir / "Orvane_2025-03-01_14-05-09.log"), rotated) << size;
    EXPECT_EQ(fs::file_size(dir / kLogFileName), rotated ? 0 : size);
  }
}

TEST(LogFile, KeepsTheFiveNewestRotatedFilesAndMovesAClashAside) {
  TempDir dir;
  for (int day = 1; day <= 7; ++day)
    write_file(dir / fmt::format("Orvane_2020-01-0{}_00-00-00.log", day), "old");
  write_file(dir / "Orvane_2019-01-01_00-00-00.log.bak", "kept: not a rotated name");
  write_file(dir / "Other_2019.log", "kept");
  // At open the newest five rotated files stay.
  auto sink = open_in(dir.path(), local_time(2020, 1, 7, 0, 0, 0), 100);
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"Orvane.log", "Orvane_2020-01-03_00-00-00.log", "Orvane_2020-01-04_00-00-00.log",
                                   "Orvane_2020-01-05_00-00-00.log", "Orvane_2020-01-06_00-00-00.log",
                                   "Orvane_2020-01-07_00-00-00.log", "Orvane_2019-01-01_00-00-00.log.bak",
                                   "Other_2019.log"}));
  // A rotation whose name is taken (same second) moves the old file to ".bak".
  sink->write(core::log::Level::Info, "t", std::string(80, 'a'));
  sink->write(core::log::Level::Info, "t", std::string(80, 'b'));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"Orvane.log", "Orvane_2020-01-04_00-00-00.log", "Orvane_2020-01-05_00-00-00.log",
                                   "Orvane_2020-01-06_00-00-00.log", "Orvane_2020-01-07_00-00-00.log",
                                   "Orvane_2020-01-07_00-00-00.log.bak", "Orvane_2019-01-01_00-00-00.log.bak",
                                   "Other_2019.log"}));
  EXPECT_EQ(read_file(dir / "Orvane_2020-01-07_00-00-00.log.bak"), "old");
  EXPECT_NE(read_file(dir / "Orvane_2020-01-07_00-00-00.log").find(std::string(80, 'a')), std::string::npos);
  EXPECT_NE(read_file(dir / kLogFileName).find(std::string(80, 'b')), std::string::npos);
}

TEST(LogFile, AnUnusableFolderDropsRecordsQuietly) {
  TempDir dir;
  write_file(dir / "blocked", "a file where the folder should be");
  auto sink = open_in(dir / "blocked" / "logs");
  EXPECT_NO_THROW(sink->write(core::log::Level::Error, "t", "lost"));
  EXPECT_NO_THROW(sink->flush());
}

TEST(LogFile, TheInstalledSinkReceivesTheFrontsRecords) {
  TempDir dir;
  auto previous = core::log::install(open_in(dir.path()));
  core::log::info("orvan_lib::logging", "==== Orvane v{} started ====", "2.1.0");
  core::log::debug("orvan_lib::logging", "not written");
  core::log::install(previous);
  core::log::info("orvan_lib::logging", "after removal");
  std::string text = read_file(dir / kLogFileName);
  EXPECT_NE(text.find("[INFO][orvan_lib::logging] ==== Orvane v2.1.0 started ====\n"), std::string::npos);
  EXPECT_EQ(text.find("not written"), std::string::npos);
  EXPECT_EQ(text.find("after removal"), std::string::npos);
}
