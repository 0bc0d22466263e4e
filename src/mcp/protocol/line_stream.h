// Line-by-line JSON-RPC transport over a file descriptor (a pipe or a
// Unix-domain socket): one message per line, "\n" ended, valid UTF-8.
#pragma once

#include "mcp/protocol/line_reader.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

// Lines of a descriptor it does not own, read by LineReader. The end of the
// stream, a read error and a line that is not valid UTF-8 all end the
// reading (`next` gives none from then on).
class LineSource {
 public:
  explicit LineSource(int fd) : reader_(fd) {}
  std::optional<std::string> next();

 private:
  LineReader reader_;
  bool ended_ = false;
};

// Writes `line` and one "\n" completely. Never raises SIGPIPE on a socket.
// On failure gives the operating system's error text.
std::optional<std::string> write_line(int fd, std::string_view line);

// `write_line` for a descriptor known to be a socket.
std::optional<std::string> send_line(int fd, std::string_view line);
// `write_line` by plain writes, without a look at the descriptor first: on a
// socket whose peer is gone that raises SIGPIPE unless it is ignored.
std::optional<std::string> writev_line(int fd, std::string_view line);

// Sends every byte to a socket (no SIGPIPE when the peer is gone); false when
// the connection failed.
bool send_all(int fd, std::string_view bytes);

}  // namespace orvane::mcp
