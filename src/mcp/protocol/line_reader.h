// Reads newline-ended lines from a socket or pipe through a 64 KiB buffer:
// the "\n" and one "\r" before it are removed, and a last line without "\n"
// counts as a line. A line can be capped in length and its wait in time.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace orvane::mcp {

class LineReader {
 public:
  enum class Status { Line, End, Error, TooLong, TimedOut };

  explicit LineReader(int fd) : fd_(fd) {}

  // Reads the next line into `line`. `limit` caps its length in bytes (0: no
  // cap); `deadline` ends the wait for it.
  Status next(std::string& line, std::size_t limit = 0,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // The text of the last Error.
  const std::string& error() const { return error_; }

 private:
  bool fill(std::optional<std::chrono::steady_clock::time_point> deadline, Status& status);

  int fd_;
  char buffer_[65536];  // a large answer arrives in few reads
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::string error_;
};

}  // namespace orvane::mcp
