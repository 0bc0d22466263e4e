/*
 * Runs one input through the protocol code picked by its first byte: request parsing and
 * answering, the endpoint text, the manual look-up or the line readers. The line readers take a
 * descriptor, so their bytes travel through a pipe filled by a second thread. The gatherer's lines
 * are compared with a plain split of the same text; the other paths only have to finish without
 * crashing.
 */
#include <unistd.h>

#include <algorithm>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_targets.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_gatherer.h"
#include "mcp/protocol/line_reader.h"
#include "mcp/tools/manual.h"
#include "mcp/protocol/protocol.h"

namespace orvane::fuzz {

namespace {

// The bridge's gatherer must hand out exactly the lines of the bytes, cut
// at every "\n" (one "\r" before it dropped), the unended rest last, however
// the writes split them.
void gather_lines(const std::string& text) {
  // The reference split: "a\r\n\nb\r" gives "a", "" and "b\r", as the unended rest keeps its "\r".
  // A text ending in "\n" adds no empty last line.
  std::vector<std::string> expected;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      expected.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(std::move(line));
    start = nl + 1;
  }
  int fds[2];
  if (::pipe(fds) != 0) return;
  // A pipe holds a limited amount, so writing everything before reading could block forever.
  // Closing the write end is what lets the reader see the end.
  std::thread writer([&] {
    std::string_view left = text;
    std::size_t piece = 1;
    while (!left.empty()) {
      ssize_t n = ::write(fds[1], left.data(), std::min(left.size(), piece));
      if (n <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(n));
      // Sizes run 1, 4, 13, 40, 121, 364, 72 and so on, within 1 to 1021, so line ends fall at
      // varied places in the reads.
      piece = piece * 3 % 1021 + 1;
    }
    ::close(fds[1]);
  });
  mcp::LineGatherer gatherer(fds[0]);
  std::vector<std::string> lines;
  while (true) {
    // The lines are taken out before the status is tested, because the final read can still
    // release the unended rest.
    const auto status = gatherer.read_once();
    while (auto line = gatherer.next()) lines.emplace_back(*line);
    if (status != mcp::LineGatherer::Status::Read) break;
  }
  writer.join();
  ::close(fds[0]);
  if (lines != expected) __builtin_trap();
}

}  // namespace

int mcp_messages(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)mcp::message_id(text);
      auto request = mcp::parse_request_line(text);
      if (request.kind == mcp::ParsedRequest::Kind::Request) {
        // The parameters are also wrapped as a tool result, whether or not the method was known.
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
      // Stops at the first status other than Line, be it the end or a line over the 4096 cap.
      while (reader.next(line, 4096) == mcp::LineReader::Status::Line) {
      }
      // Drain what a capped line left in the pipe so the writer can end.
      char sink[4096];
      while (::read(fds[0], sink, sizeof sink) > 0) {
      }
      writer.join();
      ::close(fds[0]);
      gather_lines(text);
      break;
    }
  }
  return 0;
}

}  // namespace orvane::fuzz
