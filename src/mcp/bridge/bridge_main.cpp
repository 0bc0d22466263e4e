// The stdio bridge: answers the protocol's own methods, the documentation and
// (with the application down) quitting by itself, and forwards every other
// tool call over one loopback connection to the running application,
// launching it when nothing answers. Calls go out in the order they came:
// straight from the main thread when the connection is up, else through one
// forwarding thread that connects, launches and waits. The main thread also
// relays the application's answers: it watches the assistant's input and the
// connection together, so a quick call's answer is taken by the thread that
// is already awake, not by one that must be woken for it.
#include "core/json_read.h"
#include "core/path_names.h"
#include "mcp/bridge/bridge_main.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_gatherer.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/protocol/protocol.h"
#include "mcp/protocol/unicode_text.h"
#include "mcp/tools/manual.h"
#include "mcp/tools/tool_table.h"
#include "platform/socket_owner.h"

extern char** environ;

namespace orvane::mcp {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kWasntRunning = "Orvane wasn't running.";
constexpr std::string_view kClosed = "Orvane was closed before it answered. Any tool opens it again.";
constexpr std::string_view kDidntStart = "Orvane didn't start. Open it, then try again.";

// A tool call for the application, as its line ends on the wire.
struct ForwardedCall {
  std::string wire;  // the request line and its "\n"
  json id;
  bool to_front = false;  // a launch it causes brings the window to the front
  // Bytes already sent on connection `generation` when the call was sent in
  // part: only the rest goes, and only on that same connection.
  std::size_t sent = 0;
  std::uint64_t generation = 0;
};

struct BridgeState {
  std::mutex pending_mutex;
  std::set<std::string> pending;  // compact JSON text of each forwarded id
  std::mutex slot_mutex;
  int connection = -1;  // the writing side, or -1
  std::uint64_t generation = 0;  // counts the connections made
  // The endpoint of the connection made last, and whether that connection
  // has ended since.
  std::optional<Endpoint> endpoint_in_use;
  bool endpoint_lost = false;
  // The reading side of a new connection, until the main thread watches it.
  int arrived = -1;
  // Tells the main thread that a connection arrived.
  int arrival_signal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::mutex output_mutex;
  // Calls for the forwarding thread, in the order they came. Taken before
  // slot_mutex when both are held.
  std::mutex queue_mutex;
  std::condition_variable queued;
  std::deque<ForwardedCall> calls;
  bool forwarding = false;  // the forwarding thread is working on a call
};

void bridge_write_stdout(BridgeState& state, std::string_view line) {
  std::lock_guard lock(state.output_mutex);
  // SIGPIPE is ignored here: a gone assistant is a failed write, and there is
  // no one left to tell.
  (void)writev_line(STDOUT_FILENO, line);
}

void write_json(BridgeState& state, const json& value) { bridge_write_stdout(state, wire_text(value)); }

std::string id_text(const json& id) { return id.dump(-1, ' ', false, json::error_handler_t::replace); }

// Connects to 127.0.0.1:port, giving up after `wait`; -1 when it fails.
int connect_loopback(std::uint16_t port, std::chrono::milliseconds wait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    rc = ::poll(&p, 1, static_cast<int>(wait.count()));
    int error = 0;
    socklen_t length = sizeof error;
    if (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      rc = 0;
    else
      rc = -1;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// After a request or an answer, how long the main thread keeps looking for
// the next one before it sleeps: a quick call's answer, and an assistant's
// next request right after an answer, come well within this, and waking a
// sleeping thread costs about as much again as the call's whole trip.
constexpr std::chrono::microseconds kLookAgain{200};

// The answers on one connection, relayed by the main thread.
class AnswerRelay {
 public:
  explicit AnswerRelay(int fd) : answers_(fd) {}
  int fd() const { return answers_.fd(); }

  // Reads what is waiting and relays every complete answer, unchanged;
  // false when the connection has ended (its end, a read error or a line
  // that is not UTF-8), after relaying what came before.
  bool relay(BridgeState& state) {
    const auto status = answers_.read_once();
    while (auto line = answers_.next()) {
      if (!core::is_valid_utf8(*line)) return false;
      // The application writes an answer's id first: only that much is read.
      if (auto id = message_id(*line)) {
        std::lock_guard lock(state.pending_mutex);
        state.pending.erase(id_text(*id));
      }
      bridge_write_stdout(state, *line);
    }
    return status == LineGatherer::Status::Read;
  }

 private:
  LineGatherer answers_;
};

// The connection has ended: every call it took without answering gets the
// closed message; the reconnect thread or the next call connects again.
void connection_ended(BridgeState& state, int reading) {
  ::close(reading);
  std::set<std::string> orphans;
  {
    std::lock_guard slot(state.slot_mutex);
    if (state.connection >= 0) ::close(state.connection);
    state.connection = -1;
    state.endpoint_lost = true;
    std::lock_guard lock(state.pending_mutex);
    orphans.swap(state.pending);
  }
  for (const auto& text : orphans) {
    json id = core::read_json_or_discarded(text);
    if (id.is_discarded()) id = nullptr;
    write_json(state, tool_result(id, ToolOutcome::fail(std::string(kClosed))));
  }
}

// Whether the application behind a new connection answers a ping within
// `wait`. Reads no further than the answer's line end, so nothing of what
// follows is taken from the main thread.
bool answers_ping(int fd, std::chrono::milliseconds wait) {
  if (!send_all(fd, R"({"id":"orvane-bridge-check","jsonrpc":"2.0","method":"ping"})" "\n")) return false;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (byte == '\n') return true;
  }
}

bool same_endpoint(const std::optional<Endpoint>& a, const Endpoint& b) {
  return a && a->port == b.port && a->token == b.token;
}

bool bridge_connect(const std::shared_ptr<BridgeState>& state) {
  std::lock_guard slot(state->slot_mutex);
  if (state->connection >= 0) return true;
  auto endpoint = read_endpoint_file(mcp_endpoint_path());
  if (!endpoint) return false;
  int fd = connect_loopback(endpoint->port, 1s);
  if (fd < 0) return false;
  // The secret goes only to a listener of this same user: a port left named
  // by an old endpoint file may since belong to someone else.
  auto owner = platform::loopback_peer_owner(fd);
  if (!owner || *owner != ::getuid()) {
    ::close(fd);
    return false;
  }
  if (!send_all(fd, endpoint->token + "\n")) {
    ::close(fd);
    return false;
  }
  // The endpoint whose connection has just ended may name an application
  // that is still going away: its listener takes a connection that no one
  // will read, and a call sent there would only come back as closed. Such a
  // connection counts once the application has answered on it.
  if (state->endpoint_lost && same_endpoint(state->endpoint_in_use, *endpoint) && !answers_ping(fd, 3s)) {
    ::close(fd);
    return false;
  }
  int reading = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reading < 0) {
    ::close(fd);
    return false;
  }
  state->connection = fd;
  ++state->generation;
  state->endpoint_in_use = endpoint;
  state->endpoint_lost = false;
  if (state->arrived >= 0) ::close(state->arrived);  // never watched: its connection is gone
  state->arrived = reading;
  if (state->arrival_signal >= 0) (void)::eventfd_write(state->arrival_signal, 1);
  return true;
}

std::optional<std::string> executable_path(std::string& error) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return path.string();
}

// Starts the application in the background, detached from this process and
// its pipes. Answers the error text when it cannot be started.
std::optional<std::string> launch_application(bool to_front) {
  (void)to_front;  // a new window comes to the front by itself here
  std::string error;
  auto path = executable_path(error);
  if (!path) return error;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  char* argv[] = {path->data(), nullptr};
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fmt::format("could not open Orvane: {}", std::strerror(rc));
  return std::nullopt;
}

void answer_failure(BridgeState& state, const json& id, std::string_view text) {
  write_json(state, tool_result(id, ToolOutcome::fail(std::string(text))));
}

// Forgets a forwarded call the connection took no answer for; false when its
// answer (or the closed connection's) was already given.
bool forget_pending(BridgeState& state, const std::string& key) {
  std::lock_guard lock(state.pending_mutex);
  return state.pending.erase(key) > 0;
}

// Calls that were waiting while the application failed to start get that
// same answer instead of each waiting for a start of its own.
void answer_waiting_calls(BridgeState& state, std::string_view text) {
  std::deque<ForwardedCall> waiting;
  {
    std::lock_guard queue(state.queue_mutex);
    waiting.swap(state.calls);
  }
  for (const auto& call : waiting) {
    // A call sent in part went on a connection that has ended since: the
    // end of that connection answered it.
    if (call.sent == 0) answer_failure(state, call.id, text);
  }
}

// Sends a call on the forwarding thread: connects (launching the
// application when nothing answers) and sends it whole, however long that
// takes.
void bridge_forward_tool_call(const std::shared_ptr<BridgeState>& state, const ForwardedCall& call) {
  const std::string key = id_text(call.id);
  if (call.sent > 0) {
    std::unique_lock slot(state->slot_mutex);
    if (state->connection < 0 || state->generation != call.generation) return;
    if (!send_all(state->connection, std::string_view(call.wire).substr(call.sent))) {
      slot.unlock();
      if (forget_pending(*state, key)) answer_failure(*state, call.id, kClosed);
    }
    return;
  }
  if (!bridge_connect(state)) {
    if (auto error = launch_application(call.to_front)) return answer_failure(*state, call.id, *error);
    auto start = std::chrono::steady_clock::now();
    bool connected = false;
    while (std::chrono::steady_clock::now() - start < 60s) {
      std::this_thread::sleep_for(500ms);
      if (bridge_connect(state)) {
        connected = true;
        break;
      }
    }
    if (!connected) {
      answer_failure(*state, call.id, kDidntStart);
      return answer_waiting_calls(*state, kDidntStart);
    }
  }
  std::unique_lock slot(state->slot_mutex);
  if (state->connection < 0) {
    slot.unlock();
    return answer_failure(*state, call.id, kClosed);
  }
  {
    std::lock_guard lock(state->pending_mutex);
    state->pending.insert(key);
  }
  if (!send_all(state->connection, call.wire)) {
    forget_pending(*state, key);
    slot.unlock();
    answer_failure(*state, call.id, kClosed);
  }
}

[[noreturn]] void forwarding_thread(const std::shared_ptr<BridgeState>& state) {
  while (true) {
    ForwardedCall call;
    {
      std::unique_lock queue(state->queue_mutex);
      state->forwarding = false;
      state->queued.wait(queue, [&] { return !state->calls.empty(); });
      call = std::move(state->calls.front());
      state->calls.pop_front();
      state->forwarding = true;
    }
    bridge_forward_tool_call(state, call);
  }
}

// Sends a call straight away when the connection is up, nothing is queued
// before it and the socket takes it without waiting (the usual case: one
// system call, no thread to wake). Otherwise the forwarding thread takes it
// over, in order, and does whatever waiting is needed.
void forward_tool_call(const std::shared_ptr<BridgeState>& state, ForwardedCall call) {
  bool closed = false;
  {
    std::lock_guard queue(state->queue_mutex);
    if (state->calls.empty() && !state->forwarding) {
      std::unique_lock slot(state->slot_mutex, std::try_to_lock);
      if (slot.owns_lock() && state->connection >= 0) {
        const std::string key = id_text(call.id);
        {
          std::lock_guard lock(state->pending_mutex);
          state->pending.insert(key);
        }
        ssize_t n;
        do {
          n = ::send(state->connection, call.wire.data(), call.wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(call.wire.size())) return;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          forget_pending(*state, key);
          closed = true;
        } else {
          call.sent = n > 0 ? static_cast<std::size_t>(n) : 0;
          call.generation = state->generation;
          // Nothing sent: the forwarding thread sends it as a new call.
          if (call.sent == 0) forget_pending(*state, key);
        }
      }
    }
    if (!closed) state->calls.push_back(std::move(call));
  }
  if (closed) return answer_failure(*state, call.id, kClosed);
  state->queued.notify_one();
}

[[noreturn]] void end_bridge(BridgeState& state) {
  {
    std::lock_guard slot(state.slot_mutex);
    if (state.connection >= 0) {
      ::shutdown(state.connection, SHUT_RDWR);
      ::close(state.connection);
      state.connection = -1;
    }
  }
  std::lock_guard lock(state.output_mutex);
  std::fflush(stdout);
  ::_exit(0);
}

void handle_line(const std::shared_ptr<BridgeState>& state, std::string_view line) {
  auto request = parse_request_line(line);
  if (request.kind == ParsedRequest::Kind::ParseError)
    return write_json(*state, jsonrpc_error(nullptr, -32700, fmt::format("Parse error: {}", request.parse_error)));
  if (request.kind == ParsedRequest::Kind::Notification) return;
  if (auto answer = answer_mcp_method(request.id, request.method, request.params))
    return write_json(*state, *answer);
  if (request.method != "tools/call")
    return write_json(*state, jsonrpc_error(request.id, -32601, fmt::format("Method not found: {}", request.method)));

  std::string name;
  auto it = request.params.find("name");
  if (it != request.params.end() && it->is_string()) name = it->get<std::string>();
  const Tool* tool = find_tool(described_tools(), name);
  const InBridge role = tool ? tool->in_bridge : InBridge::Forward;
  if (role == InBridge::AnswerWhenNotThere && !bridge_connect(state)) {
    return write_json(*state, tool_result(request.id, ToolOutcome::ok(json{{"note", kWasntRunning}, {"quit", true}})));
  }
  if (role == InBridge::AnswerFromManual) {
    std::optional<std::string> topic;
    const json* found = nullptr;
    try {
      found = &request.params.at(json::json_pointer("/arguments/topic"));
    } catch (const json::exception&) {
    }
    if (found && found->is_string()) topic = found->get<std::string>();
    return write_json(*state, tool_result(request.id, ToolOutcome::ok(help_sections(topic))));
  }
  std::string wire;
  wire.reserve(line.size() + 1);
  wire.append(line).push_back('\n');
  forward_tool_call(state, ForwardedCall{std::move(wire), request.id, role == InBridge::ForwardInFront});
}

// Waits until one of `fds` has something (input, an end or an error),
// looking without sleeping until `look_until`.
void wait_for_input(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point look_until, int sleep_ms) {
  while (std::chrono::steady_clock::now() < look_until) {
    if (::poll(fds, count, 0) != 0) return;
    sched_yield();
  }
  while (::poll(fds, count, sleep_ms) < 0 && errno == EINTR) {
  }
}

}  // namespace

int mcp_bridge_main() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGCHLD, SIG_IGN);  // launched applications are not waited for
  auto state = std::make_shared<BridgeState>();
  std::thread([state] { forwarding_thread(state); }).detach();
  std::thread([state] {
    while (true) {
      bridge_connect(state);
      std::this_thread::sleep_for(3s);
    }
  }).detach();

  LineGatherer input(STDIN_FILENO);
  std::optional<AnswerRelay> answers;
  auto look_until = std::chrono::steady_clock::time_point{};
  // Without the arrival signal a new connection is noticed within 50 ms.
  const int sleep_ms = state->arrival_signal >= 0 ? -1 : 50;
  while (true) {
    {
      std::lock_guard slot(state->slot_mutex);
      if (state->arrived >= 0) {
        if (answers) ::close(answers->fd());
        answers.emplace(state->arrived);
        state->arrived = -1;
      }
    }
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                     {answers ? answers->fd() : -1, POLLIN, 0},
                     {state->arrival_signal, POLLIN, 0}};
    wait_for_input(fds, 3, look_until, sleep_ms);
    if (fds[2].revents != 0) {
      eventfd_t count = 0;
      (void)::eventfd_read(state->arrival_signal, &count);
    }
    if (answers && fds[1].revents != 0) {
      if (!answers->relay(*state)) {
        connection_ended(*state, answers->fd());
        answers.reset();
      }
      look_until = std::chrono::steady_clock::now() + kLookAgain;
    }
    if (fds[0].revents != 0) {
      const auto status = input.read_once();
      while (auto line = input.next()) {
        if (!core::is_valid_utf8(*line)) end_bridge(*state);
        if (trim_unicode_space(*line).empty()) continue;
        handle_line(state, *line);
      }
      if (status != LineGatherer::Status::Read) end_bridge(*state);
      look_until = std::chrono::steady_clock::now() + kLookAgain;
    }
  }
}

}  // namespace orvane::mcp
