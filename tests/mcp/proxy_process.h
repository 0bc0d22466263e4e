// Test helpers: the real program running as the Soundminer proxy (or as the
// assistant's bridge), driven on its standard input and output as an
// assistant would, and a local client of the proxy's socket. Reads wait at most a few seconds.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

// Lines from a descriptor, each read waiting at most `timeout_ms`.
class TimedLines {
 public:
  explicit TimedLines(int fd) : fd_(fd) {}
  std::optional<std::string> next(int timeout_ms = 5000);

 private:
  int fd_;
  std::string buf_;
};

class ProxyProcess {
 public:
  // Starts `orvane --soundminer <server>` (extra arguments after it).
  explicit ProxyProcess(const std::string& server, std::vector<std::string> extra = {});
  // Starts `orvane` with exactly these arguments.
  struct Arguments {
    std::vector<std::string> list;
  };
  explicit ProxyProcess(Arguments arguments);
  ~ProxyProcess();

  void send(const std::string& line);
  std::optional<std::string> read_line(int timeout_ms = 5000) { return out_.next(timeout_ms); }
  // Sends a request and gives the first line back that carries an id.
  std::string request(const std::string& line);
  // initialize (id 1) and notifications/initialized, as an assistant starts.
  void handshake();
  // The proxy's "<pid>.sock" in `dir` once it exists (empty after 5 s).
  std::filesystem::path wait_for_socket(const std::filesystem::path& dir);
  // After handshake(): waits until the proxy shares its link through `socket`,
  // that is until it has read the assistant's "initialized" (false after 5 s).
  // Its probe is a ping, with the id "sharing?".
  static bool wait_until_sharing(const std::filesystem::path& socket);
  // Closes its standard input and gives the exit status (-1 when it did not
  // end within 5 s).
  int close_and_wait();
  int wait_exit();
  pid_t pid() const { return pid_; }

 private:
  void start(std::vector<std::string> arguments);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  TimedLines out_{-1};
};

class SocketClient {
 public:
  explicit SocketClient(const std::filesystem::path& path);
  ~SocketClient();
  bool connected() const { return fd_ >= 0; }
  void send(const std::string& line);
  std::optional<std::string> read_line(int timeout_ms = 5000) { return lines_.next(timeout_ms); }

 private:
  int fd_ = -1;
  TimedLines lines_{-1};
};

}  // namespace orvane::test
