// Gathers newline-ended lines from a descriptor that is read only when it
// has input waiting (a loop that watches several at once): one read at a
// time, the complete lines it brings handed out in place, without copying
// them. The "\n" and one "\r" before it are removed; a last line without
// "\n" counts as a line at the end of the stream.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::mcp {

class LineGatherer {
 public:
  enum class Status { Read, End, Error };

  explicit LineGatherer(int fd) : fd_(fd) {}

  // One read of the descriptor (it blocks when nothing is waiting). End and
  // Error leave the lines already read to be taken.
  Status read_once();
  // The next complete line, valid until the next call of either method;
  // none until a read brings one. After the end, the unended rest comes
  // once as the last line (not after a read error: it may be cut short).
  std::optional<std::string_view> next();

  int fd() const { return fd_; }
  // The text of the last Error.
  const std::string& error() const { return error_; }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // the first byte not yet handed out
  std::size_t end_ = 0;      // the end of the bytes read
  std::size_t scanned_ = 0;  // bytes before this hold no "\n" after begin_
  bool ended_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace orvane::mcp
