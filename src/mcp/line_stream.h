// Line-by-line JSON-RPC transport over a file descriptor (a pipe or a
// Unix-domain socket): one message per line, "\n" ended, valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

bool valid_utf8(std::string_view text);

// Reads lines from a descriptor it does not own through an 8 KiB buffer.
// A line loses its "\n" and one "\r" before it; a last line without "\n"
// counts. The end of the stream, a read error and a line that is not valid
// UTF-8 all end the reading (`next` gives none from then on).
class LineSource {
 public:
  explicit LineSource(int fd) : fd_(fd) {}
  std::optional<std::string> next();

 private:
  int fd_;
  std::string pending_;
  bool ended_ = false;
};

// Writes `line` and one "\n" completely. Never raises SIGPIPE on a socket.
// On failure gives the operating system's error text.
std::optional<std::string> write_line(int fd, std::string_view line);

// Sends every byte to a socket (no SIGPIPE when the peer is gone); false when
// the connection failed.
bool send_all(int fd, std::string_view bytes);

}  // namespace orvane::mcp
