/*
 * Copies store files for export, import and move, and offers the checks and clean-up around such
 * copies. copy_store_file first tries a block-sharing clone where the kind and the volume allow
 * it, and otherwise copies in chunks with progress and cancelling. An import also brings the
 * source's write-ahead log along. Failures of a copy are thrown as StoreError and leave the target
 * as it is, so removing a partial file is up to the caller; deleting files only logs its failures.
 */
#include "store/transfer_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include "store/path_key.h"
#include "core/log.h"
#include "platform/trash.h"
#include "store/store_error.h"

namespace orvane::store {

namespace {
// Also the grain of cancelling and progress, which are looked at once per chunk.
constexpr std::size_t kChunk = 8 * 1024 * 1024;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Closes its descriptor on every way out, including throws. A negative value from a failed open
// may be held and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool exists_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void report(const core::AppHandle& app, const CopyRequest& req, std::uint64_t copied, std::uint64_t total) {
  switch (req.kind) {
    case CopyKind::Export:
      emit_transfer_progress(app, copied, total);
      break;
    case CopyKind::Import: {
      // Maps this copy onto its share of a 0 to 1000 scale: with lo 100 and hi 900, a quarter
      // copied gives 100 + 800 / 4 = 300. The min keeps a source that grew from passing hi, and
      // the max avoids dividing by zero for an empty file, which reports lo.
      std::uint64_t scaled = req.lo + (req.hi - req.lo) * std::min(copied, total) / std::max<std::uint64_t>(total, 1);
      emit_transfer_progress(app, scaled, 1000);
      break;
    }
    case CopyKind::Move:
      emit_move_progress(app, copied, total);
      break;
  }
}

bool cancelled(const CopyRequest& req) { return req.cancel && req.cancel->load(); }

void chunked_copy(const core::AppHandle& app, const fs::path& source, const fs::path& target, const CopyRequest& req) {
  // Opened without blocking: a pipe put in the file's place must not hang the copy.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) throw StoreError("could not read " + store::display_text(source), errno_text(errno));
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the very file that gets
  // read.
  if (::fstat(in.get(), &st) != 0) throw StoreError(errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw StoreError("could not read " + store::display_text(source), kNotRegularText);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0)
    throw StoreError("could not write " + store::display_text(req.shown_target.empty() ? target : req.shown_target),
                     errno_text(errno));
  std::vector<char> buffer(kChunk);
  std::uint64_t copied = 0;
  auto last = std::chrono::steady_clock::now();
  report(app, req, 0, size);
  for (;;) {
    // A move ignores the cancel flag and runs to its end.
    if (req.kind != CopyKind::Move && cancelled(req)) throw StoreError("Cancelled");
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost, so it is tried again.
      if (errno == EINTR) continue;
      throw StoreError(errno_text(errno));
    }
    if (n == 0) {
      // Forces the data to disk before the copy counts as done, so late write errors surface here
      // and not after the source has been given up.
      if (::fsync(out.get()) != 0) throw StoreError(errno_text(errno));
      report(app, req, copied, size);
      // The size was taken at the start. If the source grew or shrank meanwhile, for example 90
      // bytes read of 100, the copy is refused.
      if (copied != size) throw StoreError(fmt::format("copied {} of {} bytes", copied, size));
      return;
    }
    // write may take fewer bytes than offered, so the rest is offered again from the new offset
    // until the chunk is used up.
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.get(), buffer.data() + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw StoreError(errno_text(errno));
      }
      off += w;
    }
    copied += static_cast<std::uint64_t>(n);
    auto now = std::chrono::steady_clock::now();
    // Limits progress to about five events a second; the first and last reports are sent
    // regardless.
    if (now - last >= std::chrono::milliseconds(200)) {
      report(app, req, copied, size);
      last = now;
    }
  }
}

// The platform's plain file copy (used for the import's write-ahead log).
void plain_copy(const fs::path& source, const fs::path& target) {
  // A failed clone may already have created an empty target, so the fallback has to be allowed to
  // overwrite.
  if (clone_file(source, target)) return;
  std::error_code ec;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) throw StoreError(ec.message());
}
}  // namespace

void emit_transfer_progress(const core::AppHandle& app, std::uint64_t done, std::uint64_t total) {
  core::EventPayload p;
  p["done"] = done;
  p["total"] = total;
  app.emit(kTransferProgressEvent, p);
}

void emit_move_progress(const core::AppHandle& app, std::uint64_t copied, std::uint64_t total) {
  core::EventPayload p;
  p["copied"] = copied;
  p["total"] = total;
  app.emit(kMoveProgressEvent, p);
}

bool clone_file(const fs::path& source, const fs::path& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return false;
  // FICLONE makes the target share the source's blocks, which only some file systems support. On
  // false the target may exist and be empty, because it was opened with O_TRUNC; callers must then
  // copy over it.
  if (::ioctl(out.get(), FICLONE, in.get()) == 0) return true;
  return false;
}

void copy_store_file(const core::AppHandle& app, const fs::path& source, const fs::path& target,
                     const CopyRequest& req) {
  if (req.kind == CopyKind::Import && cancelled(req)) throw StoreError("Cancelled");
  // The order matters: clone_file empties the target, so it is tried only once the kind and the
  // volume allow a clone. A move always goes through the chunked copy.
  bool cloned = req.kind != CopyKind::Move && same_volume(source, target) && clone_file(source, target);
  if (cloned) {
    // A clone reports no steps of its own, so the progress jumps straight to the end of this
    // copy's share.
    if (req.kind == CopyKind::Import) emit_transfer_progress(app, req.hi, 1000);
  } else {
    chunked_copy(app, source, target, req);
  }
  if (req.kind == CopyKind::Import) {
    // Recent commits may exist only in the log, so the main file alone could miss them. SQLite
    // finds a log by the database's name, hence the copy is named after the target.
    fs::path wal = source.native() + "-wal";
    if (non_empty_file(wal)) plain_copy(wal, target.native() + "-wal");
  }
}

bool same_volume(const fs::path& source, const fs::path& target) {
  // The target itself may not exist yet, so its folder is asked instead; a bare file name means
  // the current folder.
  fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  struct stat a {}, b {};
  if (::stat(source.c_str(), &a) != 0 || ::stat(folder.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev;
}

std::optional<std::uint64_t> free_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000.
  return static_cast<std::uint64_t>(st.f_frsize) * static_cast<std::uint64_t>(st.f_bavail);
}

void require_regular_source(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    throw StoreError("couldn't read " + store::display_text(p), errno_text(errno));
  if (!S_ISREG(st.st_mode)) throw StoreError("couldn't read " + store::display_text(p), kNotRegularText);
}

void refuse_irregular_target(const fs::path& p) {
  struct stat st {};
  // Unlike a source, a target may be missing; there is then nothing to replace.
  if (::stat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode))
    throw StoreError("couldn't replace " + store::display_text(p), errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) throw StoreError("couldn't replace " + store::display_text(p), kNotRegularText);
}

bool non_empty_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && st.st_size > 0;
}

void trash_paths(const fs::path& db) {
  std::vector<fs::path> kept;
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    fs::path p = db.native() + suffix;
    if (!exists_following_links(p)) continue;
    std::error_code ec;
    // Resolves links, so the real file goes to the Trash rather than a link to it. If that fails,
    // the path is used as given.
    fs::path canonical = fs::canonical(p, ec);
    kept.push_back(ec ? p : canonical);
  }
  // All the files go in one call, and the "-migrate" file is deleted outright only after that
  // succeeded.
  if (auto error = platform::move_to_trash(kept))
    throw StoreError(fmt::format("Couldn't move {} to the Trash: {}", store::display_text(db), *error));
  ::unlink((db.native() + "-migrate").c_str());
}

namespace {
void delete_if_there(const fs::path& p) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link whose target is gone is still found and
  // deleted.
  if (!fs::exists(fs::symlink_status(p, ec))) return;
  // A file that vanished in between gives false without an error and is passed over in silence.
  if (!fs::remove(p, ec) && ec)
    core::log::warn("orvan_lib::orvan_db", "Could not delete {}: {}", store::display_text(p), ec.message());
}
}  // namespace

void delete_orvan_files(const fs::path& db) {
  for (const std::string suffix : {"", "-wal", "-shm", "-migrate"}) delete_if_there(db.native() + suffix);
}

void delete_side_files(const fs::path& db) {
  // Leaves the database file itself alone. A log left from another database must not stay beside
  // it, since SQLite looks for one by name when opening.
  for (const std::string suffix : {"-wal", "-shm", "-migrate"}) delete_if_there(db.native() + suffix);
}

}  // namespace orvane::store
