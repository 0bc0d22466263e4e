/*
 * Checks what happens when the application starts: old com.Orvane files are copied to the current
 * folders, leftover scratch files are removed, and then the services are started in order with
 * their outcome logged. The tests create a TempHome before anything else, because both the old
 * paths and those returned by platform:: must lie under it. The migration tests lay files out on
 * disk, call migrate_and_clean and compare the returned texts and the disk. The setup tests
 * install a file log sink, run the setup with stub or built-in services and read the log file
 * back. The migration messages sit in a process-wide cell, so the exact log length depends on
 * which tests ran earlier.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/log.h"
#include "app/log_file.h"
#include "app/migration.h"
#include "app/setup.h"
#include "database/app_state.h"
#include "store/orvan_state.h"
#include "platform/folders.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::app;
namespace fs = std::filesystem;
using orvane::test::read_file;
using orvane::test::TempHome;
using orvane::test::write_file;

namespace {

// The old layout has two roots: the settings store lies under share and the logs under state, so a
// test can fill one and leave the other absent.
fs::path old_data(const TempHome& h) { return h.home() / ".local/share/com.Orvane"; }
fs::path old_logs(const TempHome& h) { return h.home() / ".local/state/com.Orvane"; }

}  // namespace

TEST(Migration, CarriesTheSettingsStoreAndLogFilesOverOnce) {
  TempHome home;
  write_file(old_data(home) / "orvn-save-store", "{\"theme\":\"dark\"}");
  // The data folder is carried by file name, not as a whole: this neighbour of the store must stay
  // behind, while the log folder gives up even notes.txt.
  write_file(old_data(home) / "other.json", "not carried");
  write_file(old_logs(home) / "Orvane.log", "a");
  write_file(old_logs(home) / "Orvane_2024-01-01_00-00-00.log", "b");
  write_file(old_logs(home) / "notes.txt", "c");
  // A file one level down shows that the copy does not descend into subfolders.
  write_file(old_logs(home) / "sub" / "deep.log", "ignored");
  // The mode is set explicitly so that the permission check further down does not depend on the
  // umask of the test run.
  fs::permissions(old_data(home) / "orvn-save-store", fs::perms::owner_read | fs::perms::owner_write);

  auto messages = migrate_and_clean();
  fs::path data = platform::app_data_dir(), logs = platform::log_dir();
  // One store plus three regular files (two logs and notes.txt) makes 4; the sub folder adds
  // nothing. This has to be an ASSERT, because messages[0] and begin() + 1 below need a non-empty
  // list.
  ASSERT_EQ(messages.size(), 4u) << testing::PrintToString(messages);
  EXPECT_EQ(messages[0], "Copied " + (old_data(home) / "orvn-save-store").string() + " -> " +
                             (data / "orvn-save-store").string());
  // The log files in listing order.
  std::vector<std::string> expected;
  // The order of directory_iterator is unspecified, so the expected texts come from walking the
  // same unchanged folder rather than from a sorted list of names.
  for (const auto& e : fs::directory_iterator(old_logs(home)))
    if (e.is_regular_file())
      expected.push_back("Copied " + e.path().string() + " -> " + (logs / e.path().filename()).string());
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end()), expected);

  EXPECT_EQ(read_file(data / "orvn-save-store"), "{\"theme\":\"dark\"}");
  // Masking with perms::all keeps the permission bits and drops any others in the status, so the
  // comparison is with mode 0600 exactly.
  EXPECT_EQ(fs::status(data / "orvn-save-store").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(data / "other.json"));
  EXPECT_EQ(read_file(logs / "notes.txt"), "c");
  EXPECT_FALSE(fs::exists(logs / "sub"));
  // Old files stay where they were.
  EXPECT_TRUE(fs::exists(old_data(home) / "orvn-save-store"));
  EXPECT_TRUE(fs::exists(old_logs(home) / "Orvane.log"));

  // A second start finds every target and records nothing.
  EXPECT_TRUE(migrate_and_clean().empty());
}

TEST(Migration, NeverOverwritesWhatIsThere) {
  TempHome home;
  write_file(old_data(home) / "orvn-save-store", "old but newer");
  write_file(platform::app_data_dir() / "orvn-save-store", "current");
  write_file(old_logs(home) / "Orvane.log", "old log");
  fs::create_directories(platform::log_dir() / "Orvane.log");  // any kind of object blocks the copy
  // A target that already exists is skipped silently. That differs from a copy that fails, which
  // yields a text, as the next test shows.
  EXPECT_TRUE(migrate_and_clean().empty());
  EXPECT_EQ(read_file(platform::app_data_dir() / "orvn-save-store"), "current");
}

TEST(Migration, AFolderThatCannotBeMadeGivesOneTextPerFile) {
  TempHome home;
  write_file(old_logs(home) / "a.log", "a");
  write_file(old_logs(home) / "b.log", "b");
  // A regular file at the folder's path makes creating the folder fail even for root, which a
  // read-only parent folder would not do.
  write_file(platform::log_dir(), "a regular file where the log folder belongs");
  auto messages = migrate_and_clean();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    // The reason after the colon comes from the system, so it only has to be non-empty. The class
    // [ab] accepts the two files in either listing order.
    EXPECT_TRUE(std::regex_match(m, std::regex("Could not copy " + old_logs(home).string() + "/[ab]\\.log: .+"))) << m;
  }
}

TEST(Migration, StaleScratchFilesAreRemovedFromBothFolders) {
  TempHome home;
  // Scratch files are looked for in two places: the application data folder and orvane_data under
  // the user data folder.
  fs::path first = platform::app_data_dir(), second = *platform::user_data_dir() / "orvane_data";
  write_file(first / "temp_scan.sqlite-shm", "x");
  write_file(first / "temp_scan.sqlite", "x");
  write_file(first / "keep.sqlite", "x");
  write_file(second / "temp_scan.sqlite-wal", "x");
  fs::create_directories(second / "temp_scan.sqlite");  // a folder of that name stays
  fs::create_symlink(first / "keep.sqlite", second / "temp_scan.sqlite-shm");  // so does a link
  auto messages = migrate_and_clean();
  // The order is part of the contract: the first folder comes before the second, and the plain
  // name before its -shm companion, although the files were created the other way round.
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Removed " + (first / "temp_scan.sqlite").string(),
                          "Removed " + (first / "temp_scan.sqlite-shm").string(),
                          "Removed " + (second / "temp_scan.sqlite-wal").string(),
                      }));
  EXPECT_TRUE(fs::exists(first / "keep.sqlite"));
  EXPECT_TRUE(fs::is_directory(second / "temp_scan.sqlite"));
  // is_symlink looks at the link itself. A check with exists would follow it to keep.sqlite and
  // could not tell whether a link or a file is there.
  EXPECT_TRUE(fs::is_symlink(second / "temp_scan.sqlite-shm"));
}

TEST(Migration, MessagesAreSetOnce) {
  // The cell is process-wide: whichever test sets it first wins, so only the
  // second write is checked here.
  set_migration_messages({"Copied a -> b"});
  const auto* first = migration_messages();
  ASSERT_NE(first, nullptr);
  // The pointer leads to the shared cell, so a copy is needed; otherwise the last check would
  // compare the cell with itself.
  auto kept = *first;
  EXPECT_FALSE(set_migration_messages({"something else"}));
  EXPECT_EQ(*migration_messages(), kept);
}

namespace {

// Splits a log file into lines and strips the time stamp, so tests can compare whole lines without
// knowing the clock. For "a\nb\n" pos goes 0, 2, 4 and stops at the size, so the final newline
// adds no empty entry.
std::vector<std::string> log_messages(const fs::path& file) {
  std::vector<std::string> out;
  std::string text = read_file(file);
  std::regex prefix(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    out.push_back(std::regex_replace(line, prefix, ""));
    pos = end + 1;
  }
  return out;
}

// Swaps the process-wide log sink for one writing into dir and puts the previous one back on
// destruction. Declare it after TempHome: locals are destroyed in reverse order, so the sink is
// swapped back before the home goes away.
struct InstalledLog {
  explicit InstalledLog(const fs::path& dir) {
    LogFileOptions o;
    o.dir = dir;
    previous = core::log::install(open_log_file(o));
  }
  ~InstalledLog() { core::log::install(previous); }
  std::shared_ptr<core::log::Sink> previous;
};

}  // namespace

TEST(Setup, LogsTheStartAndStartsEveryService) {
  TempHome home;
  InstalledLog installed(platform::log_dir());
  std::vector<std::string> order;
  std::mutex m;
  std::condition_variable cv;
  // tasks is guarded by m because the maintenance and MCP callbacks may run on other threads;
  // order is written without the lock by the remaining callbacks.
  int tasks = 0;
  core::AppServices s;
  s.open_saved_audio_data = [&](const core::AppHandle&) {
    order.push_back("store");
    core::log::info("orvan_lib::orvan_db", "orvan.sqlite: {} (schema {})", "/data/orvan.sqlite", 7);
  };
  s.run_store_maintenance = [&](const core::AppHandle&) {
    std::lock_guard l(m);
    ++tasks;
    // Notifying with the lock held keeps the waiter from returning, and so from destroying cv,
    // before this call is done.
    cv.notify_all();
  };
  // nullopt means success; a returned string is the text of a warning, as the next test uses it.
  s.start_audio = [&]() -> std::optional<std::string> {
    order.push_back("audio");
    return std::nullopt;
  };
  s.create_app_state = [&](const core::AppHandle&) { order.push_back("state"); };
  s.run_mcp_server = [&](const core::AppHandle&) {
    std::lock_guard l(m);
    ++tasks;
    cv.notify_all();
  };
  setup_app_with(core::AppHandle(), s);
  {
    // The callbacks hold references to locals of this test, so it must not end before both have
    // run. The predicate also covers callbacks that finish before the wait begins.
    std::unique_lock l(m);
    cv.wait(l, [&] { return tasks == 2; });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"store", "audio", "state"}));
  auto lines = log_messages(platform::log_dir() / kLogFileName);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "[INFO][orvan_lib::logging] ==== Orvane v2.1.0 started ====");
  // System, architecture and locale differ between machines, so only the shape of the line is
  // checked.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[INFO\]\[orvan_lib::logging\] OS: \S+ \S+ \(unix\) \| Arch: \S+ \| Locale: \S+)")))
      << lines[1];
  EXPECT_EQ(lines[2], "[INFO][orvan_lib::logging] Log folder: " + platform::log_dir().string());
  // Three fixed lines come first, then the migration messages if an earlier test filled the cell.
  // With one message i becomes 4 and the log must hold exactly 6 lines.
  std::size_t i = 3;
  if (const auto* messages = migration_messages()) i += messages->size();
  ASSERT_EQ(lines.size(), i + 2);
  EXPECT_EQ(lines[i], "[INFO][orvan_lib::orvan_db] orvan.sqlite: /data/orvan.sqlite (schema 7)");
  EXPECT_EQ(lines[i + 1], "[INFO][orvan_lib::audio::playback] Audio system initialized successfully");
}

TEST(Setup, FailuresAndMissingServicesAreLoggedAndTheSequenceGoesOn) {
  TempHome home;
  InstalledLog installed(platform::log_dir());
  bool state_created = false;
  core::AppServices s;
  s.open_saved_audio_data = [](const core::AppHandle&) {
    // The exception must not escape the setup; its what() text ends up after "unavailable: " in
    // the log.
    throw std::runtime_error("unable to open database file: Permission denied");
  };
  s.start_audio = []() -> std::optional<std::string> { return std::string("no output device"); };
  s.create_app_state = [&](const core::AppHandle&) { state_created = true; };
  setup_app_with(core::AppHandle(), s);
  EXPECT_TRUE(state_created);
  auto lines = log_messages(platform::log_dir() / kLogFileName);
  // Only the end of the log is compared, since the lines before it vary with the machine and the
  // migration messages. The four entries follow the order of the start sequence.
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[ERROR][orvan_lib::orvan_db] orvan.sqlite unavailable: unable to open database file: Permission denied",
                      "[INFO][orvan_lib::orvan_db] Saved audio data maintenance not started: not part of this build",
                      "[WARN][orvan_lib::audio::playback] Audio system initialization warning: no output device",
                      "[INFO][orvan_lib::mcp] MCP server not started: not part of this build",
                  }));

  // Nothing at all in this build: every service is reported, none faked.
  fs::remove(platform::log_dir() / kLogFileName);
  // A sink that already has the removed file open would not write to a new one, so a second sink
  // is installed. Its previous is the first sink, and destruction in reverse order unwinds both.
  InstalledLog again(platform::log_dir());
  setup_app_with(core::AppHandle(), core::AppServices{});
  lines = log_messages(platform::log_dir() / kLogFileName);
  // Five lines this time, because the missing state service now reports itself too.
  tail.assign(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[ERROR][orvan_lib::orvan_db] orvan.sqlite unavailable: the saved audio data store is not part of this build",
                      "[INFO][orvan_lib::orvan_db] Saved audio data maintenance not started: not part of this build",
                      "[WARN][orvan_lib::audio::playback] Audio system initialization warning: audio playback is not part of this build",
                      "[WARN][orvan_lib::logging] Application state not created: not part of this build",
                      "[INFO][orvan_lib::mcp] MCP server not started: not part of this build",
                  }));
}

TEST(Setup, TheBuildsServicesRegisterBothStates) {
  TempHome home;
  InstalledLog installed(platform::log_dir());
  core::AppHandle app;
  // Unlike setup_app_with, this takes no services from the caller, so it exercises the ones the
  // build supplies.
  setup_app(app);
  EXPECT_NE(app.state().try_get<store::OrvanState>(), nullptr);
  EXPECT_NE(app.state().try_get<database::SharedAppState>(), nullptr);
  std::string text = read_file(platform::log_dir() / kLogFileName);
  // The path and schema number after the prefix are left open; a failure to open would be logged
  // as ERROR and not match.
  EXPECT_NE(text.find("[INFO][orvan_lib::orvan_db] orvan.sqlite: "), std::string::npos) << text;
}
