/*
 * Carries single-line messages over a descriptor: LineSource reads and validates them, and the
 * write functions send a line with its "\n". The three line writers share write_ended and differ
 * in how they choose between sendmsg and writev. Errors come back as text, with nullopt meaning
 * success.
 */
#include "mcp/protocol/line_stream.h"

#include "core/path_names.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::mcp {

std::optional<std::string> LineSource::next() {
  if (ended_) return std::nullopt;
  std::string line;
  // After an invalid line the reading stops for good, even if good lines follow it in the stream.
  if (reader_.next(line) != LineReader::Status::Line || !core::is_valid_utf8(line)) {
    ended_ = true;
    return std::nullopt;
  }
  return line;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Writes `line` and "\n" with as few calls as the descriptor takes, without
// copying the line (a large answer is not moved again just to end it).
std::optional<std::string> write_ended(int fd, std::string_view line, bool socket) {
  static const char newline = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(&newline), 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    ssize_t n;
    if (socket) {
      msghdr message{};
      message.msg_iov = next;
      message.msg_iovlen = static_cast<std::size_t>(count);
      n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } else {
      n = ::writev(fd, next, count);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    if (n == 0) return std::string("nothing was written");
    auto done = static_cast<std::size_t>(n);
    // A call may take only part of the bytes. For "abc", a result of 2 leaves "c" and the newline;
    // a result of 3 finishes the first part and leaves the newline. An empty line's zero-length
    // part is stepped over the same way.
    while (count > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_line(int fd, std::string_view line) {
  struct stat st {};
  // MSG_NOSIGNAL works only with socket calls, so the kind of descriptor decides the call. If
  // fstat fails, writev is used and reports the error itself.
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  return write_ended(fd, line, socket);
}

std::optional<std::string> send_line(int fd, std::string_view line) { return write_ended(fd, line, true); }

std::optional<std::string> writev_line(int fd, std::string_view line) { return write_ended(fd, line, false); }

}  // namespace orvane::mcp
