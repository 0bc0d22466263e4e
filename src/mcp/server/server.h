// The assistant's server in the running application: a TCP listener on
// 127.0.0.1 with a port the system picks, the per-start secret and the
// endpoint file, one thread per connection that checks the secret line and
// then reads one JSON-RPC request per line, one thread per request, and one
// writer per connection that sends the answers back a line each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/events.h"

namespace orvane::mcp {

struct ServerOptions {
  // Where the endpoint file goes; none writes no file (tests).
  std::optional<std::filesystem::path> endpoint_file;
  // The secret line must come within this time and this many bytes.
  std::chrono::milliseconds first_line_time{std::chrono::seconds(10)};
  std::size_t first_line_limit = 1024;
};

class McpServer {
 public:
  // Binds the listener, makes the secret and writes the endpoint file; throws
  // std::runtime_error with the reason when one of them fails.
  McpServer(core::AppHandle app, ServerOptions options);
  ~McpServer();
  McpServer(const McpServer&) = delete;
  McpServer& operator=(const McpServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& secret() const { return secret_; }
  // Accepts connections until the listener fails or is stopped; a failure is
  // logged as the server's end.
  void serve();
  // Stops accepting (connections already open go on).
  void stop();
  // Removes the endpoint file if it is still this server's.
  void forget_endpoint() const;

 private:
  core::AppHandle app_;
  ServerOptions options_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string secret_;
  std::atomic<bool> stopping_{false};
};

// The server task the setup sequence starts: runs for the life of the process.
void run_mcp_server(const core::AppHandle& app);
// At orderly exit: removes the endpoint file the running server wrote.
void forget_mcp_endpoint();

}  // namespace orvane::mcp
