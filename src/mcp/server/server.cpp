#include "mcp/server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/log.h"
#include "core/path_names.h"
#include "mcp/server/mcp_flags.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_reader.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/protocol/protocol.h"
#include "mcp/server/request_handler.h"
#include "mcp/server/request_pool.h"
#include "mcp/protocol/secret.h"
#include "mcp/server/tool_context.h"
#include "mcp/protocol/unicode_text.h"

namespace orvane::mcp {

namespace {

constexpr std::string_view kTarget = "orvan_lib::mcp";

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// An answer waiting for its writer, and how much of it (with its line end)
// has gone already.
struct OutLine {
  std::string line;
  std::size_t sent = 0;
};

// The answers of one connection waiting for its writer. Request threads hold
// senders; the writer ends when the queue is empty and no sender is left, or
// when a write failed. An answer made at once on the reading thread may go
// out straight from there when nothing is queued or being written before it
// (no thread to wake); what the socket does not take then is left to the
// writer.
class Outbox {
 public:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }
  void put(std::string line) {
    std::lock_guard lock(mutex_);
    if (dead_) return;  // the writer has ended: dropped unseen
    lines_.push_back(OutLine{std::move(line)});
    ready_.notify_all();
  }
  // Sends `line` on `fd` from the calling thread as far as the socket takes
  // it without waiting, when nothing goes before it; the rest (or all of it)
  // is queued for the writer.
  void put_now(std::string line, int fd) {
    {
      std::lock_guard lock(mutex_);
      if (dead_) return;
      if (!lines_.empty() || sending_) {
        lines_.push_back(OutLine{std::move(line)});
        ready_.notify_all();
        return;
      }
      sending_ = true;
    }
    static const char newline = '\n';
    iovec parts[2] = {{line.data(), line.size()}, {const_cast<char*>(&newline), 1}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t n;
    do {
      n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    std::lock_guard lock(mutex_);
    sending_ = false;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      dead_ = true;  // the connection failed: the writer ends
      lines_.clear();
    } else if (static_cast<std::size_t>(std::max<ssize_t>(n, 0)) < line.size() + 1) {
      lines_.push_front(OutLine{std::move(line), static_cast<std::size_t>(std::max<ssize_t>(n, 0))});
    }
    ready_.notify_all();
  }
  // The next answer to write, or none when the writer should end.
  std::optional<OutLine> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return dead_ || (!sending_ && (!lines_.empty() || senders_ == 0)); });
    if (dead_ || lines_.empty()) return std::nullopt;
    OutLine line = std::move(lines_.front());
    lines_.pop_front();
    sending_ = true;
    return line;
  }
  void written() {
    std::lock_guard lock(mutex_);
    sending_ = false;
    ready_.notify_all();
  }
  void writer_ended() {
    std::lock_guard lock(mutex_);
    dead_ = true;
    sending_ = false;
    lines_.clear();
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<OutLine> lines_;
  int senders_ = 0;
  bool sending_ = false;  // a line is being written, by the writer or at once
  bool dead_ = false;
};

// A sender's hold on the outbox, released with the last copy.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Outbox> box) : box_(std::move(box)) { box_->add_sender(); }
  Sender(const Sender& other) : box_(other.box_) { box_->add_sender(); }
  Sender& operator=(const Sender&) = delete;
  ~Sender() { box_->drop_sender(); }
  void put(std::string line) const { box_->put(std::move(line)); }
  void put_now(std::string line, int fd) const { box_->put_now(std::move(line), fd); }

 private:
  std::shared_ptr<Outbox> box_;
};

// The socket, closed when its last holder (the connection or its writer)
// lets go.
struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  ~Socket() { ::close(fd); }
};

// Writes what is left of one answer and its line end; false when the
// connection failed.
bool send_rest(int fd, const OutLine& out) {
  if (out.sent < out.line.size()) return !send_line(fd, std::string_view(out.line).substr(out.sent));
  return send_all(fd, "\n");
}

void mcp_writer_task(const std::shared_ptr<Outbox>& box, const std::shared_ptr<Socket>& socket) {
  while (auto line = box->take()) {
    if (!send_rest(socket->fd, *line)) break;
    box->written();
  }
  box->writer_ended();
}

void emit_mcp_connections(const core::AppHandle& app, std::uint64_t count) { app.emit("mcp-connections", count); }

// Counts and announce of one connection change happen together, so two
// connections ending at once cannot announce their counts out of order.
std::mutex& announce_mutex() {
  static std::mutex m;
  return m;
}

// Counts an authenticated connection for as long as it lives.
class ConnectionGuard {
 public:
  explicit ConnectionGuard(core::AppHandle app) : app_(std::move(app)) {
    std::lock_guard lock(announce_mutex());
    emit_mcp_connections(app_, MCP_CONNECTIONS.fetch_add(1) + 1);
  }
  ~ConnectionGuard() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    std::lock_guard lock(announce_mutex());
    auto old = MCP_CONNECTIONS.fetch_sub(1);
    emit_mcp_connections(app_, old == 0 ? 0 : old - 1);
  }

 private:
  core::AppHandle app_;
  bool released_ = false;
};

// Answers one request line; a failure inside becomes that request's error
// (a notification still gets nothing).
void answer_request(const std::string& request, const Sender& out) {
  try {
    if (auto answer = handle_mcp_request(request)) out.put(wire_text(*answer));
  } catch (const std::exception& e) {
    core::log::error(kTarget, "MCP: a request failed: {}", e.what());
    if (auto id = message_id(request))
      out.put(wire_text(jsonrpc_error(*id, -32603, std::string("Internal error: ") + e.what())));
  }
}

void serve_mcp_connection(int fd, core::AppHandle app, std::string secret, ServerOptions options) {
  auto socket = std::make_shared<Socket>(fd);
  LineReader reader(fd);
  std::string line;
  auto first = reader.next(line, options.first_line_limit,
                           std::chrono::steady_clock::now() + options.first_line_time);
  auto refuse = [&](std::string_view why) {
    core::log::warn(kTarget, "MCP: connection ended: {}", why);
  };
  switch (first) {
    case LineReader::Status::Line: break;
    case LineReader::Status::End: return refuse("wrong secret");
    case LineReader::Status::Error: return refuse(reader.error());
    case LineReader::Status::TooLong: return refuse("wrong secret (first line too long)");
    case LineReader::Status::TimedOut: return refuse("wrong secret (none sent in time)");
  }
  if (!core::is_valid_utf8(line)) return refuse("stream did not contain valid UTF-8");
  if (!secret_matches(trim_unicode_space(line), secret)) return refuse("wrong secret");

  auto guard = std::make_unique<ConnectionGuard>(app);
  core::log::info(kTarget, "MCP: assistant connected");
  auto box = std::make_shared<Outbox>();
  std::optional<Sender> sender(std::in_place, box);
  std::thread writer([box, socket] { mcp_writer_task(box, socket); });

  std::string failure;
  while (true) {
    auto status = reader.next(line);
    if (status == LineReader::Status::End) break;
    if (status != LineReader::Status::Line) {
      failure = reader.error();
      break;
    }
    if (!core::is_valid_utf8(line)) {
      failure = "stream did not contain valid UTF-8";
      break;
    }
    if (trim_unicode_space(line).empty()) continue;
    // What is at hand is answered here and now; the rest on a thread each.
    if (auto quick = quick_mcp_answer(line)) {
      sender->put_now(std::move(*quick), fd);
      continue;
    }
    request_pool().run([request = line, out = Sender(*sender)] { answer_request(request, out); });
  }

  sender.reset();
  if (failure.empty()) {
    writer.join();
    core::log::info(kTarget, "MCP: assistant disconnected");
    guard.reset();
    return;
  }
  // A broken stream: the writer finishes by itself once the last request is
  // done; the socket closes with it.
  writer.detach();
  guard.reset();
  core::log::warn(kTarget, "MCP: connection ended: {}", failure);
}

std::mutex g_running_mutex;
McpServer* g_running = nullptr;

}  // namespace

McpServer::McpServer(core::AppHandle app, ServerOptions options) : app_(std::move(app)), options_(std::move(options)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  auto fail = [&](const char* what) {
    std::string text = errno_text(what);
    ::close(listener_);
    listener_ = -1;
    throw std::runtime_error(text);
  };
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener_, 64) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  port_ = ntohs(address.sin_port);
  secret_ = make_secret();
  if (options_.endpoint_file) {
    try {
      write_endpoint_file(*options_.endpoint_file, Endpoint{port_, secret_});
    } catch (...) {
      ::close(listener_);
      listener_ = -1;
      throw;
    }
  }
}

McpServer::~McpServer() {
  stop();
  if (listener_ >= 0) ::close(listener_);
}

void McpServer::stop() {
  stopping_ = true;
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
}

void McpServer::forget_endpoint() const {
  if (options_.endpoint_file) remove_endpoint_file_if_ours(*options_.endpoint_file, secret_);
}

void McpServer::serve() {
  while (true) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
      if (!stopping_) core::log::error(kTarget, "MCP: could not start: {}", std::strerror(errno));
      return;
    }
    // Answers are single short lines that a client waits for: send each at once.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(serve_mcp_connection, fd, app_, secret_, options_).detach();
  }
}

void run_mcp_server(const core::AppHandle& app) {
  std::unique_ptr<McpServer> server;
  try {
    ServerOptions options;
    options.endpoint_file = mcp_endpoint_path();
    server = std::make_unique<McpServer>(app, options);
  } catch (const std::exception& e) {
    core::log::error(kTarget, "MCP: could not start: {}", e.what());
    return;
  }
  set_tool_app(app);
  core::log::info(kTarget, "MCP: listening on 127.0.0.1:{}", server->port());
  {
    std::lock_guard lock(g_running_mutex);
    g_running = server.get();
  }
  server->serve();
  std::lock_guard lock(g_running_mutex);
  g_running = nullptr;
  server.reset();
}

void forget_mcp_endpoint() {
  std::lock_guard lock(g_running_mutex);
  if (g_running) g_running->forget_endpoint();
}

}  // namespace orvane::mcp
