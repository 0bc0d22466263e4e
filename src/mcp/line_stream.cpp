/*
 * Moves text over a descriptor one line at a time; both writers loop until the last byte is taken,
 * because a single call may accept only part of it.
 */
#include "mcp/line_stream.h"

#include "core/path_names.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::mcp {

std::optional<std::string> LineSource::next() {
  if (ended_) return std::nullopt;
  std::string line;
  if (reader_.next(line) != LineReader::Status::Line || !search::is_valid_utf8(line)) {
    // The line that failed is dropped, and the flag makes this final: later calls return before
    // touching the reader.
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

std::optional<std::string> write_line(int fd, std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  struct stat st {};
  // MSG_NOSIGNAL belongs to send, which fails on anything but a socket, so pipes and files go
  // through write.
  const bool socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = socket ? ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL)
                       : ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    off += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace orvane::mcp
