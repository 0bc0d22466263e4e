// Lines gathered one read at a time, as the bridge's main loop reads them:
// a line split across reads, several lines in one read, a line far longer
// than one read, "\r\n" ends and an unended last line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "mcp/protocol/line_gatherer.h"

namespace orvane::mcp {
namespace {

// Writes each piece as its own write and closes, from another thread (a
// long piece does not fit the pipe).
class Writer {
 public:
  Writer(int fd, std::vector<std::string> pieces)
      : thread_([fd, pieces = std::move(pieces)] {
          for (const auto& piece : pieces) {
            std::size_t done = 0;
            while (done < piece.size()) {
              ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
              if (n <= 0) break;
              done += static_cast<std::size_t>(n);
            }
          }
          ::close(fd);
        }) {}
  ~Writer() { thread_.join(); }

 private:
  std::thread thread_;
};

// Every line the gatherer hands out until the end, read by read.
std::vector<std::string> gather(std::vector<std::string> pieces, LineGatherer::Status* last = nullptr) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> lines;
  {
    Writer writer(fds[1], std::move(pieces));
    LineGatherer gatherer(fds[0]);
    while (true) {
      const auto status = gatherer.read_once();
      while (auto line = gatherer.next()) lines.emplace_back(*line);
      if (status != LineGatherer::Status::Read) {
        if (last) *last = status;
        break;
      }
    }
  }
  ::close(fds[0]);
  return lines;
}

TEST(LineGatherer, HandsOutWholeLinesWhateverTheReads) {
  const std::string long_line(300000, 'x');
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {"one line", {"{\"id\":1}\n"}, {"{\"id\":1}"}},
      {"several lines in one write", {"a\nbb\nccc\n"}, {"a", "bb", "ccc"}},
      {"a line split across writes", {"{\"id\"", ":2,\"res", "ult\":3}\nnext\n"}, {"{\"id\":2,\"result\":3}", "next"}},
      {"the end of one line and all of the next in one write", {"ab", "c\nde\nf", "g\n"}, {"abc", "de", "fg"}},
      {"\\r\\n ends, and a lone \\r kept inside", {"a\r\nb\rc\r\n"}, {"a", "b\rc"}},
      {"empty lines are lines", {"\n\nx\n"}, {"", "", "x"}},
      {"an unended last line", {"a\nlast"}, {"a", "last"}},
      {"a line far longer than a read", {long_line.substr(0, 70000), long_line.substr(70000) + "\nafter\n"},
       {long_line, "after"}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(gather(c.pieces), c.lines) << c.what;
}

TEST(LineGatherer, ReadsOncePerCallAndSaysWhenTheStreamEnds) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  LineGatherer gatherer(fds[0]);
  ASSERT_EQ(::write(fds[1], "one\ntw", 6), 6);
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::Read);
  EXPECT_EQ(gatherer.next(), std::optional<std::string_view>("one"));
  EXPECT_FALSE(gatherer.next()) << "half a line is no line yet";
  ASSERT_EQ(::write(fds[1], "o\n", 2), 2);
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::Read);
  EXPECT_EQ(gatherer.next(), std::optional<std::string_view>("two"));
  EXPECT_FALSE(gatherer.next());
  ::close(fds[1]);
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::End);
  EXPECT_FALSE(gatherer.next());
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::End);
  ::close(fds[0]);
}

TEST(LineGatherer, AReadErrorEndsTheStreamWithoutItsUnendedRest) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "whole\ncut", 9), 9);
  LineGatherer gatherer(fds[0]);
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::Read);
  // The next read fails: a folder stands where the pipe was.
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::dup2(folder, fds[0]), fds[0]);
  ::close(folder);
  EXPECT_EQ(gatherer.read_once(), LineGatherer::Status::Error);
  EXPECT_FALSE(gatherer.error().empty());
  EXPECT_EQ(gatherer.next(), std::optional<std::string_view>("whole"));
  EXPECT_FALSE(gatherer.next()) << "a line cut short by an error is not handed out";
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace orvane::mcp
