/*
 * Turns raw reads into lines through one growing buffer: read_once appends bytes at end_, and next
 * cuts lines off at begin_. A caller takes lines until next gives none before reading again,
 * because read_once moves the buffer's contents and so invalidates the views handed out.
 */
#include "mcp/protocol/line_gatherer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::mcp {

namespace {
// A read takes up to this much: a large answer arrives in few reads.
constexpr std::size_t kReadSize = 65536;
}  // namespace

LineGatherer::Status LineGatherer::read_once() {
  if (ended_) return Status::End;
  // Keep only the unfinished line, at the front, and room for a full read.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    // Cannot wrap below zero: next leaves scanned_ at begin_ or at end_, never before begin_.
    scanned_ -= begin_;
    begin_ = 0;
  }
  // Doubling keeps a very long line from being copied at every read.
  if (buffer_.size() < end_ + kReadSize) buffer_.resize(std::max(end_ + kReadSize, buffer_.size() * 2));
  while (true) {
    ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = std::strerror(errno);
      ended_ = true;
      failed_ = true;
      return Status::Error;
    }
    if (n == 0) {
      ended_ = true;
      return Status::End;
    }
    end_ += static_cast<std::size_t>(n);
    return Status::Read;
  }
}

std::optional<std::string_view> LineGatherer::next() {
  if (begin_ == end_) return std::nullopt;
  const char* base = buffer_.data();
  // Resumes where the last search stopped, so a line arriving in many reads is searched once.
  const std::size_t from = std::max(begin_, scanned_);
  const void* nl = std::memchr(base + from, '\n', end_ - from);
  std::size_t stop;
  if (nl) {
    stop = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
  } else if (ended_ && !failed_) {
    stop = end_;
  } else {
    scanned_ = end_;
    return std::nullopt;
  }
  std::string_view line(base + begin_, stop - begin_);
  begin_ = nl ? stop + 1 : stop;
  scanned_ = begin_;
  if (nl && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace orvane::mcp
