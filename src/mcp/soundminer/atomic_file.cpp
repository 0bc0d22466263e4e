/*
 * Reads a bounded regular file into a string, and replaces a file by way of a hidden sibling that
 * is renamed over it. Both functions return an empty optional on success, so a value means
 * failure. On the error paths errno is taken before any cleanup, since close and unlink may
 * overwrite it.
 */
#include "mcp/soundminer/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace orvane::mcp {

namespace {
// The process's umask without changing it (which would race with other
// threads creating files).
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}
}  // namespace

std::optional<ReadProblem> read_whole_file(const std::filesystem::path& path, std::string& out,
                                           std::uintmax_t limit) {
  auto system = [](int e) { return ReadProblem{ReadProblem::Kind::System, std::strerror(e), 0}; };
  // Not blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return system(errno);
  // Asks the open descriptor, not the path, so the file that is judged is the file that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return system(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadProblem{ReadProblem::Kind::NotRegular, {}, 0};
  }
  if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    return ReadProblem{ReadProblem::Kind::TooLarge, {}, static_cast<std::uintmax_t>(st.st_size)};
  }
  // From here on a failure can leave partial content in `out`.
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return system(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) {  // grew while being read
      ::close(fd);
      return ReadProblem{ReadProblem::Kind::TooLarge, {}, out.size()};
    }
  }
  ::close(fd);
  return std::nullopt;
}

std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                 std::optional<mode_t> mode) {
  // In the target's own folder, as rename cannot cross file systems. mkostemp fills in the X's, so
  // `tmpl` then names the real file.
  std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::string(std::strerror(e));
  };
  // mkostemp creates the file with 0600 and fchmod ignores the umask, so the umask is taken off
  // here: 0666 with umask 022 gives 0644.
  const mode_t wanted = mode ? (*mode & 07777) : (0666 & ~current_umask());
  if (::fchmod(fd, wanted) != 0) return fail(errno);
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    off += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so that after a crash the name does not point to content that never
  // reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // Not through `fail`, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return std::string(std::strerror(e));
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return std::string(std::strerror(e));
  }
  return std::nullopt;
}

}  // namespace orvane::mcp
