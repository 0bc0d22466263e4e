/*
 * Hands out one line per call, copying it piece by piece from a fixed buffer into the caller's
 * string. next refills through fill only when the buffer is used up, so bytes after a "\n" wait
 * there for the next call.
 */
#include "mcp/protocol/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::mcp {

bool LineReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline, Status& status) {
  begin_ = 0;
  end_ = 0;
  while (true) {
    if (deadline) {
      // The time left is worked out anew on each pass, so interrupted polls do not extend the
      // wait. The cast rounds down: with less than 1 ms left the count is 0 and the call times
      // out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        status = Status::TimedOut;
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        status = Status::TimedOut;
        return false;
      }
    }
    ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      status = Status::Error;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      status = Status::End;
      return false;
    }
    end_ = static_cast<std::size_t>(n);
    return true;
  }
}

LineReader::Status LineReader::next(std::string& line, std::size_t limit,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  line.clear();
  bool any = false;
  while (true) {
    if (begin_ == end_) {
      // A last line without "\n" is given first; the following call finds `any` false and gives
      // End.
      if (eof_) return any ? Status::Line : Status::End;
      Status status = Status::End;
      if (!fill(deadline, status)) {
        if (status == Status::End && any) return Status::Line;
        return status;
      }
    }
    any = true;
    const char* start = buffer_ + begin_;
    const void* nl = std::memchr(start, '\n', end_ - begin_);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : end_ - begin_;
    // Checked before appending, so `line` never grows past the limit. A "\r" before the "\n"
    // counts too: "abcd\r\n" needs a limit of 5.
    if (limit && line.size() + take > limit) return Status::TooLong;
    line.append(start, take);
    begin_ += take;
    if (nl) {
      ++begin_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Status::Line;
    }
  }
}

}  // namespace orvane::mcp
