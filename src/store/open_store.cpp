/*
 * Opens a store file in a fixed order: take the lock, check the recorded migrations through a
 * read-only connection, connect the pool, migrate, then hand out the path with its pool. The lock
 * is a local of `open_orvan_at`, so it covers the whole sequence and is released on a throw as
 * well. `open_orvan` settles the folder first and then goes the same way.
 */
#include "store/open_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "store/path_key.h"
#include "core/log.h"
#include "platform/folders.h"
#include "store/location.h"
#include "store/migrations.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr const char* kTarget = "orvan_lib::orvan_db";

// The whole-file advisory lock of "<db>-migrate", held while a file is opened
// and migrated.
class MigrateLock {
 public:
  // Not getting the lock is no error: without a lock file, on an unexpected flock error or with
  // the tries used up, fd_ ends at -1 and the opening goes on. The default options give 600 tries
  // 50 ms apart, about 30 s.
  MigrateLock(const fs::path& db, LockOptions options) {
    std::string lock_path = db.native() + "-migrate";
    // A flock belongs to the open file description, so a program started meanwhile must not
    // inherit the descriptor and keep the lock alive; hence close-on-exec.
    fd_ = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;  // no lock file: go on without one
    for (int attempt = 0; attempt < options.tries; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      int err = errno;
      if (err != EWOULDBLOCK && err != EINTR) {
        core::log::warn(kTarget, "orvan.sqlite: no lock file ({}), opening without one", std::strerror(err));
        release_fd();
        return;
      }
      std::this_thread::sleep_for(options.wait);
    }
    core::log::warn(kTarget, "orvan.sqlite: another copy has held the lock for 30 s, opening anyway");
    release_fd();
  }
  ~MigrateLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
    release_fd();
  }
  MigrateLock(const MigrateLock&) = delete;
  MigrateLock& operator=(const MigrateLock&) = delete;

 private:
  void release_fd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Reads the record of an existing file without changing a byte of it, so a
// store the runner would refuse is left exactly as it was.
void refuse_before_touching(const fs::path& db) {
  if (!file_exists(db)) return;
  try {
    Connection probe(db.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    probe.set_busy_timeout_ms(5000);
    check_applied_migrations(probe);
  } catch (const SqliteError&) {
    // Unreadable here: the normal opening reports it with its own context.
  }
}
}  // namespace

OpenOrvan open_orvan_at(const fs::path& db, LockOptions lock_options) {
  const std::string shown = store::display_text(db);
  MigrateLock lock(db, lock_options);
  try {
    refuse_before_touching(db);
  } catch (const StoreError& e) {
    throw StoreError("could not migrate " + shown, e);
  }
  std::shared_ptr<Pool> pool;
  try {
    pool = Pool::connect(db);
  } catch (const SqliteError& e) {
    throw StoreError("could not open " + shown, e);
  }
  try {
    // The borrowed connection goes back as this block is left, before the handler runs.
    // Pool::close waits for lent connections and would otherwise never return.
    auto conn = pool->acquire();
    run_migrations(*conn);
  } catch (const std::exception& e) {
    pool->close();
    throw StoreError("could not migrate " + shown, e);
  }
  return OpenOrvan{db, pool};
}

OpenOrvan open_orvan() {
  fs::path folder = orvan_folder();
  fs::path data = platform::app_data_dir();
  // Only the default data folder is created here; a folder set elsewhere has to pass
  // folder_problem as it is.
  if (path_eq(folder, data)) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw StoreError("could not create " + store::display_text(folder), ec.message());
  } else if (auto problem = folder_problem(folder)) {
    throw StoreError(*problem);
  }
  return open_orvan_at(folder / kStoreFileName);
}

std::int64_t open_store_schema(const OpenOrvan& store) {
  auto conn = store.pool->acquire();
  return schema_version(*conn);
}

}  // namespace orvane::store
