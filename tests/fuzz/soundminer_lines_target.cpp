#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fuzz_targets.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/soundminer/soundminer_link.h"

namespace orvane::fuzz {

// What Soundminer's server (or anything standing in its place) writes to the
// link: lines, each read as a reply and, when it is one, as a tool result.
int soundminer_lines(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("soundminer-lines", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  mcp::LineSource lines(fd);
  while (auto line = lines.next()) {
    auto message = nlohmann::json::parse(*line, nullptr, false);
    if (message.is_discarded()) continue;
    (void)mcp::reply_matches(message, 1);
    auto reply = mcp::reply_value(message);
    if (auto* result = std::get_if<nlohmann::json>(&reply)) {
      auto value = mcp::tool_value(*result);
      if (auto* v = std::get_if<nlohmann::json>(&value))
        (void)v->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace orvane::fuzz
