/*
 * Starts the real binary as a child process with pipes on its standard input and output, and talks
 * to it one line at a time. start() builds the pipes and spawns the child; send() writes to one
 * pipe, while replies come back from the other through TimedLines, which cuts the byte stream into
 * lines under a deadline. SocketClient does the same over a Unix socket named after the child's
 * pid. The usual order is handshake(), wait_for_socket(), then wait_until_sharing(), and the
 * destructor kills a child that has not been reaped.
 */
#include "mcp/proxy_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvane::test {

using namespace std::chrono_literals;

// Bytes after the first newline stay in buf_ for later calls: a read of "a\nb\nc" gives "a", then
// "b" without touching the descriptor, while "c" waits for its newline. At end of stream such an
// unfinished rest is not returned.
std::optional<std::string> TimedLines::next(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check above, so a signal doesn't
    // cut the wait short.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

ProxyProcess::ProxyProcess(const std::string& server, std::vector<std::string> extra) {
  std::vector<std::string> arguments{"--soundminer", server};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  start(std::move(arguments));
}

ProxyProcess::ProxyProcess(Arguments arguments) { start(std::move(arguments.list)); }

void ProxyProcess::start(std::vector<std::string> arguments) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child; the dup2 copies on 0 and 1 don't
  // carry the flag. If the child inherited in[1], it would hold its own input open and see no end
  // of input in close_and_wait().
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<std::string> args{ORV_BINARY};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(::posix_spawn(&pid_, ORV_BINARY, &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_fd_ = out[0];
  out_ = TimedLines(out_fd_);
}

ProxyProcess::~ProxyProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) ::close(in_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

void ProxyProcess::send(const std::string& line) {
  std::string data = line + "\n";
  EXPECT_EQ(::write(in_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

std::string ProxyProcess::request(const std::string& line) {
  send(line);
  while (auto reply = read_line()) {
    // Lines without an id, such as notifications, are dropped, and each one starts a new read with
    // its own time limit.
    if (reply->find("\"id\"") != std::string::npos) return *reply;
  }
  ADD_FAILURE() << "no reply to " << line;
  return "{}";
}

void ProxyProcess::handshake() {
  request(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})");
  send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

std::filesystem::path ProxyProcess::wait_for_socket(const std::filesystem::path& dir) {
  const auto path = dir / (std::to_string(pid_) + ".sock");
  // Looked for often, so a client connects as soon as the file appears.
  for (int i = 0; i < 5000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    std::this_thread::sleep_for(1ms);
  }
  return {};
}

bool ProxyProcess::wait_until_sharing(const std::filesystem::path& socket) {
  SocketClient probe(socket);
  if (!probe.connected()) return false;
  // A reply holding -32002 means not yet, so the ping is repeated; a reply without it counts as
  // sharing.
  for (int i = 0; i < 250; ++i) {
    probe.send(R"({"jsonrpc":"2.0","id":"sharing?","method":"ping"})");
    auto reply = probe.read_line();
    if (!reply) return false;
    if (reply->find("-32002") == std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

int ProxyProcess::wait_exit() {
  for (int i = 0; i < 250; ++i) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Once reaped, the pid may be reused by the system, so the destructor must not signal it. A
      // child killed by signal 9 gives 128 + 9 = 137.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

int ProxyProcess::close_and_wait() {
  ::close(in_);
  // Keeps the destructor from closing the same descriptor number a second time.
  in_ = -1;
  return wait_exit();
}

SocketClient::SocketClient(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct is zeroed and one byte is held back, so the path stays null-terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  lines_ = TimedLines(fd_);
}

SocketClient::~SocketClient() {
  if (fd_ >= 0) ::close(fd_);
}

void SocketClient::send(const std::string& line) {
  std::string data = line + "\n";
  ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
}

}  // namespace orvane::test
