#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>

#include "fuzz_targets.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_reader.h"
#include "mcp/tools/manual.h"
#include "mcp/protocol/protocol.h"

namespace orvane::fuzz {

int mcp_messages(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)mcp::message_id(text);
      auto request = mcp::parse_request_line(text);
      if (request.kind == mcp::ParsedRequest::Kind::Request) {
        if (auto answer = mcp::answer_mcp_method(request.id, request.method, request.params))
          (void)mcp::wire_text(*answer);
        (void)mcp::wire_text(mcp::tool_result(request.id, mcp::ToolOutcome::ok(request.params)));
      }
      break;
    }
    case 1: (void)mcp::parse_endpoint(text); break;
    case 2: (void)mcp::help_sections(text); break;
    case 3: {
      int fds[2];
      if (::pipe(fds) != 0) break;
      std::thread writer([&] {
        std::string_view left = text;
        while (!left.empty()) {
          ssize_t n = ::write(fds[1], left.data(), left.size());
          if (n <= 0) break;
          left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fds[1]);
      });
      mcp::LineReader reader(fds[0]);
      std::string line;
      while (reader.next(line, 4096) == mcp::LineReader::Status::Line) {
      }
      // Drain what a capped line left in the pipe so the writer can end.
      char sink[4096];
      while (::read(fds[0], sink, sizeof sink) > 0) {
      }
      writer.join();
      ::close(fds[0]);
      break;
    }
  }
  return 0;
}

}  // namespace orvane::fuzz
