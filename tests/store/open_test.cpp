/*
 * Exercises finding, locking and opening the store, from the location file up to the state held by
 * the app. A temporary home stands in for the user's, so the default folder and the location file
 * start out fresh for each test that needs them. Opening takes a lock on a "-migrate" file beside
 * the database before the database is created, and problems come back as StoreError texts, or as
 * an optional message from ensure_orvan_open. The transfer flag is global, so the test that sets
 * it also resets it.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/folders.h"
#include "store/location.h"
#include "store/orvan_state.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

using orvane::test::TempDir;
using orvane::test::TempHome;
using orvane::test::write_file;

TEST(StoreLocation, DefaultFolderIsCreatedAndLocationFileIsTrimmed) {
  TempHome home;
  const fs::path data = home.home() / ".local/share/Orvane";  // the XDG data folder's "Orvane"
  EXPECT_EQ(platform::app_data_dir(), data);
  EXPECT_EQ(orvan_folder(), data);
  OpenOrvan open = open_orvan();
  EXPECT_EQ(open.path, data / "orvan.sqlite");
  // The lock file stays on disk after the opening; its presence alone does not mean that the lock
  // is held.
  EXPECT_TRUE(fs::exists(data / "orvan.sqlite-migrate"));
  open.pool->close();

  // The ideographic space U+3000 is trimmed like ASCII blanks, so this file counts as empty and
  // the default folder applies.
  write_file(data / "orvan-location.txt", " \t\u3000\n");
  EXPECT_EQ(orvan_folder(), data);
  write_file(data / "orvan-location.txt", "\u00a0/some/where \n");
  EXPECT_EQ(orvan_folder(), fs::path("/some/where"));
  // The byte 0xFF cannot occur in UTF-8, so the whole entry is ignored and no path is built from
  // part of it.
  write_file(data / "orvan-location.txt", std::string("/bad\xff"));
  EXPECT_EQ(orvan_folder(), data);
}

TEST(StoreLocation, CustomFolderProblemsAreNamedAndNothingIsCreated) {
  TempHome home;
  const fs::path data = home.home() / ".local/share/Orvane";
  fs::path missing = home.home() / "gone" / "store";
  write_file(data / "orvan-location.txt", missing.string() + "\n");
  try {
    open_orvan();
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "Saved audio data folder not found: " + missing.string());
  }
  // A missing default folder is created, a missing custom one is not: it may be on a drive that is
  // away, and an empty store made in its place would hide the saved one.
  EXPECT_FALSE(fs::exists(missing));

  write_file(data / "orvan-location.txt", "/Volumes/OrvaneNoSuchDrive/Cache");
  // For a path under /Volumes only the drive's name is quoted, not the folder inside it.
  EXPECT_EQ(folder_problem("/Volumes/OrvaneNoSuchDrive/Cache"),
            "Saved audio data is on \u201cOrvaneNoSuchDrive\u201d, which isn't connected");
}

TEST(StoreLocation, WriteLocationFileRecordsOrRemovesTheFolder) {
  TempHome home;
  const fs::path data = home.home() / ".local/share/Orvane";
  write_location_file(home.home() / "elsewhere");
  EXPECT_EQ(orvane::test::read_file(data / "orvan-location.txt"), (home.home() / "elsewhere").string());
  EXPECT_EQ(orvan_folder(), home.home() / "elsewhere");
  // Choosing the default folder removes the file, and the trailing slash does not make it count as
  // a different folder.
  write_location_file(data.string() + "/");
  EXPECT_FALSE(fs::exists(data / "orvan-location.txt"));
}

TEST(StoreOpen, UnopenableFileFailsWithContext) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  // SQLite does not look at the header until the first read, so this error arises after the file
  // handle has been opened.
  write_file(db, std::string(4096, 'x'));
  try {
    open_orvan_at(db);
    ADD_FAILURE();
  } catch (const StoreError& e) {
    EXPECT_EQ(std::string(e.what()), "could not open " + db.string() + ": file is not a database");
  }
}

// A second process holds the "-migrate" lock; the opening waits for it and
// goes on as soon as it is released.
TEST(StoreOpen, WaitsForAnotherProcessHoldingTheLock) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  // The child writes to `ready` once it has the lock and keeps it until a byte arrives on
  // `release`.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Forked before std::async starts a thread, because a fork copies only the calling thread.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open((db.string() + "-migrate").c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(release[0], &c, 1) != 1) _exit(1);
    // Exiting closes the descriptor, which releases the lock. _exit also skips the destructors, so
    // the child does not delete the parent's temporary folder.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::atomic<bool> done{false};
  auto opening = std::async(std::launch::async, [&] {
    auto open = open_orvan_at(db);
    done = true;
    open.pool->close();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());  // still waiting for the other process
  // No database file yet: the lock has to come first, or two processes could both set up a new
  // store.
  EXPECT_FALSE(fs::exists(db));
  ASSERT_EQ(write(release[1], &c, 1), 1);
  // get() also rethrows whatever the opening threw on its thread.
  opening.get();
  EXPECT_TRUE(done.load());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM orvan_migrations"), 12);
}

TEST(StoreOpen, GivesUpWaitingAfterItsTriesAndOpensAnyway) {
  TempDir dir;
  fs::path db = dir / "orvan.sqlite";
  int fd = ::open((db.string() + "-migrate").c_str(), O_WRONLY | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // flock locks of two descriptors exclude each other within one process too.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  LogCapture logs;
  // A small count and a 1 ms pause keep the wait short; the lock is still held when the opening
  // returns.
  OpenOrvan open = open_orvan_at(db, LockOptions{3, std::chrono::milliseconds(1)});
  open.pool->close();
  ::close(fd);
  EXPECT_TRUE(logs.contains("WARN orvan_lib::orvan_db: orvan.sqlite: another copy has held the lock for 30 s, opening anyway"));
}

TEST(StoreState, EnsureOpenReopensAndRespectsTransfers) {
  TempHome home;
  core::AppHandle app;
  manage_orvan_state(app, std::nullopt);
  EXPECT_EQ(orvan_pool(app), nullptr);
  {
    TRANSFER_RUNNING = true;
    // A returned text is the reason the store is not open; nullopt means that it is.
    EXPECT_EQ(ensure_orvan_open(app), "Saved audio data is being imported or exported");
    TRANSFER_RUNNING = false;
  }
  LogCapture logs;
  EXPECT_EQ(ensure_orvan_open(app), std::nullopt);
  ASSERT_NE(orvan_pool(app), nullptr);
  EXPECT_EQ(orvan_open_path(app), home.home() / ".local/share/Orvane/orvan.sqlite");
  EXPECT_TRUE(logs.contains("INFO orvan_lib::orvan_db: orvan.sqlite: " + (home.home() / ".local/share/Orvane/orvan.sqlite").string()));

  // The folder of the open store disappears: the old pool is closed and the
  // configured folder's problem is reported.
  fs::path custom = home.home() / "custom";
  fs::create_directories(custom);
  write_location_file(custom);
  // The folder and the location file must exist before open_orvan reads them. replace hands back
  // the default store, which close_store then closes.
  close_store(orvan_state(app)->replace(open_orvan()));
  EXPECT_EQ(*orvan_open_path(app), custom / "orvan.sqlite");
  // This copy keeps the pool object alive after the state drops it, so that its closing can be
  // observed.
  auto old_pool = orvan_pool(app);
  fs::remove_all(custom);
  EXPECT_EQ(ensure_orvan_open(app), "Saved audio data folder not found: " + custom.string());
  EXPECT_TRUE(old_pool->is_closed());
  EXPECT_EQ(orvan_pool(app), nullptr);
}

TEST(StoreState, StartupOpenLogsTheSchema) {
  TempHome home;
  LogCapture logs;
  auto open = startup_open();
  ASSERT_TRUE(open);
  open->pool->close();
  EXPECT_TRUE(logs.contains("orvan.sqlite: " + (home.home() / ".local/share/Orvane/orvan.sqlite").string() + " (schema 12)"));

  write_file(home.home() / ".local/share/Orvane/orvan-location.txt", "/nowhere/at/all");
  // At startup a failure gives an empty result and a log line instead of an exception.
  EXPECT_FALSE(startup_open());
  EXPECT_TRUE(logs.contains("ERROR orvan_lib::orvan_db: orvan.sqlite unavailable: Saved audio data folder not found: /nowhere/at/all"));
}

}  // namespace
}  // namespace orvane::store::test
