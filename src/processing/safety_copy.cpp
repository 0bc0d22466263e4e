/*
 * Copies a SQLite database to a tagged name beside it, so that the copy's final name appears by a
 * rename and not while pages are still being written. make_safety_copy derives the name through
 * safety_copy_path, checks the source and the folder, lets backup_database fill a temporary file,
 * clears the old copy's side files and renames. Failures come out as SafetyCopyError, with a flag
 * for missing rights; up to the removal of the side files an earlier copy is left as it was.
 */
#include "processing/safety_copy.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "audio/audio_error.h"
#include "processing/checkpoint.h"
#include "processing/disposal_lookups.h"

namespace orvane::processing {

namespace fs = std::filesystem;

namespace {

bool permission_errno(int err) { return err == EACCES || err == EPERM || err == EROFS; }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Copies with the online backup; answers the SQLite error text or empty.
std::string backup_database(const fs::path& from, const fs::path& to) {
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  // Used on each way out: a failed open can still leave a handle that has to be closed, and
  // closing a null handle does nothing.
  auto close_both = [&] {
    sqlite3_close(dst);
    sqlite3_close(src);
  };
  int rc = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied into a string before closing. Without
    // a handle, the text comes from the result code alone.
    std::string text = src ? sqlite3_errmsg(src) : sqlite3_errstr(rc);
    close_both();
    return text;
  }
  sqlite3_busy_timeout(src, 5000);
  rc = sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = dst ? sqlite3_errmsg(dst) : sqlite3_errstr(rc);
    close_both();
    return text;
  }
  sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
  if (!b) {
    std::string text = sqlite3_errmsg(dst);
    close_both();
    return text;
  }
  for (int tries = 0;; ++tries) {
    // Copies up to 4096 pages a step. SQLITE_OK means pages remain, SQLITE_DONE that the last one
    // is written.
    rc = sqlite3_backup_step(b, 4096);
    if (rc == SQLITE_OK) continue;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      continue;
    }
    break;
  }
  // Finishing releases the backup and leaves its error, if there was one, on the destination
  // connection, so that code is read after this and before the close.
  sqlite3_backup_finish(b);
  std::string text;
  if (rc != SQLITE_DONE) text = sqlite3_errstr(rc);
  else if (sqlite3_errcode(dst) != SQLITE_OK && sqlite3_errcode(dst) != SQLITE_DONE) text = sqlite3_errmsg(dst);
  close_both();
  return text;
}

}  // namespace

std::string safety_copy_path(std::string_view source, std::string_view tag) {
  bool only_dots = !tag.empty() && tag.find_first_not_of('.') == std::string_view::npos;
  bool bad = tag.empty() || only_dots;
  // Read as unsigned, the bytes of accented or other non-ASCII letters stay above 0x7f; as signed
  // values they would be negative and be refused as control characters.
  for (unsigned char c : tag)
    if (c == '/' || c < 0x20 || c == 0x7f) bad = true;
  if (bad)
    throw SafetyCopyError(
        fmt::format("The safety copy's tag \"{}\" can't be part of a file name; choose a tag without \"/\" in "
                    "Preferences › Processing Defaults",
                    tag),
        false);
  const std::size_t slash = source.rfind('/');
  // The folder part keeps its slash: in "/data/Library.sqlite" the name starts at 6, and "/data/"
  // is carried over unchanged.
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = source.substr(name_at);
  std::string out(source.substr(0, name_at));
  const std::size_t at = name.rfind(".sqlite");
  if (at != std::string_view::npos) {
    out += name.substr(0, at);
    out += fmt::format("_{}.sqlite", tag);
    // Skips the 7 characters of ".sqlite" and keeps what follows: "A.sqlite.bak" with the tag "x"
    // gives "A_x.sqlite.bak".
    out += name.substr(at + 7);
  } else {
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension: ".library" becomes ".library_x", while
    // "data.db" becomes "data_x.db".
    const std::size_t cut = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
    out += name.substr(0, cut);
    out += fmt::format("_{}", tag);
    out += name.substr(cut);
  }
  return out;
}

std::string make_safety_copy(std::string_view source_text, std::string_view tag) {
  const std::string copy_text = safety_copy_path(source_text, tag);
  const fs::path source(source_text), copy(copy_text);
  std::error_code ec;
  auto st = fs::status(source, ec);
  if (ec || !fs::exists(st)) throw SafetyCopyError(fmt::format("Source database not found: {}", source_text), false);
  const fs::path folder = copy.parent_path();
  if (!folder.empty()) {
    if (!fs::is_directory(folder, ec) || ec)
      throw SafetyCopyError(fmt::format("Target directory not found: {}", folder.string()), false);
    // Creating a small file shows whether the folder can be written to before the backup starts.
    const fs::path probe = folder / ".write_test_tmp";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Saved at once, because the calls that build the message may change errno.
      const int err = errno;
      throw SafetyCopyError(
          fmt::format("Cannot write to target directory {}: {}", folder.string(), audio::system_error_text(err)), true);
    }
    ::close(fd);
    remove_quietly(probe);
  }
  // equivalent also catches a copy path that is a link to the source. When no file is there yet it
  // reports an error and answers false, and the comparison of the normalized paths decides.
  if (fs::equivalent(source, copy, ec) || fs::path(copy).lexically_normal() == source.lexically_normal())
    throw SafetyCopyError(fmt::format("The safety copy {} would be the database itself; nothing was copied", copy_text),
                          false);

  // The temporary file lies in the target folder so that the rename stays within one file system;
  // the process id keeps two running processes from sharing a name.
  const fs::path temp = folder / fmt::format(".{}.orvane-copy-{}", copy.filename().string(), ::getpid());
  // A leftover under this name would otherwise be opened as the backup's destination, and its
  // journal applied to it.
  remove_quietly(temp);
  remove_quietly(fs::path(temp.string() + "-journal"));
  std::string error = backup_database(source, temp);
  if (!error.empty()) {
    remove_quietly(temp);
    remove_quietly(fs::path(temp.string() + "-journal"));
    throw SafetyCopyError(fmt::format("Failed to copy database from {} to {}: {}", source_text, copy_text, error),
                          is_permission_problem(error) || error.find("readonly") != std::string::npos);
  }
  checkpoint("copy: written");
  // The earlier copy's side files belong to the file about to be replaced:
  // left behind, SQLite would apply a stale log to the new copy.
  for (const char* side : {"-wal", "-shm", "-journal"}) remove_quietly(fs::path(copy_text + side));
  // rename replaces an existing copy in one step, so the name holds either the old file or the
  // complete new one.
  if (::rename(temp.c_str(), copy.c_str()) != 0) {
    const int err = errno;
    remove_quietly(temp);
    throw SafetyCopyError(fmt::format("Failed to copy database from {} to {}: {}", source_text, copy_text,
                                      audio::system_error_text(err)),
                          permission_errno(err));
  }
  checkpoint("copy: in place");
  return copy_text;
}

}  // namespace orvane::processing
