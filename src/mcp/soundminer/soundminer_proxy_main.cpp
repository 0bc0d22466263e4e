#include "mcp/soundminer/soundminer_proxy_main.h"

#include <fcntl.h>
#include <signal.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json_read.h"
#include "mcp/soundminer/child_process.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/soundminer/soundminer_server.h"
#include "mcp/soundminer/soundminer_sockets.h"

namespace orvane::mcp {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Ids of the clients' requests start here; the assistant's own stay below.
constexpr std::uint64_t kFirstProxyId = std::uint64_t{1} << 40;
std::atomic<std::uint64_t> NEXT_PROXY_ID{kFirstProxyId};

struct ClientConn {
  explicit ClientConn(int f) : fd(f) {}
  ~ClientConn() { ::close(fd); }
  ClientConn(const ClientConn&) = delete;
  ClientConn& operator=(const ClientConn&) = delete;

  void send(std::string_view line) {
    std::lock_guard lock(write_mutex);
    (void)write_line(fd, line);  // the client may be gone: its loss
  }

  int fd;
  std::mutex write_mutex;
};

struct PendingReply {
  std::shared_ptr<ClientConn> client;
  json client_id;
};

struct ProxyState {
  std::mutex child_stdin_mutex;
  int child_stdin = -1;
  std::mutex pending_mutex;
  std::map<std::uint64_t, PendingReply> pending_replies;
  std::atomic<bool> proxy_ready{false};
  fs::path socket_path;
};

void say(const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(2, line.data(), line.size());
}

[[noreturn]] void finish(ProxyState& state, int status) {
  if (!state.socket_path.empty()) remove_proxy_socket(state.socket_path);
  std::_Exit(status);
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::optional<std::string> choose_server(const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), "--soundminer");
  if (it != args.end() && std::next(it) != args.end() && exists(*std::next(it))) return *std::next(it);
  if (auto running = running_soundminer_server_path()) return running;
  const fs::path fallback = default_soundminer_server();
  if (exists(fallback.string())) return fallback.string();
  return std::nullopt;
}

bool write_to_server(ProxyState& state, std::string_view line) {
  std::lock_guard lock(state.child_stdin_mutex);
  return !write_line(state.child_stdin, line).has_value();
}

// The pending entry of a server reply meant for a client, taken out of the map.
std::optional<PendingReply> proxy_route_response(bool qualifies, std::uint64_t id, ProxyState& state) {
  if (!qualifies) return std::nullopt;
  std::lock_guard lock(state.pending_mutex);
  auto it = state.pending_replies.find(id);
  if (it == state.pending_replies.end()) return std::nullopt;
  PendingReply entry = std::move(it->second);
  state.pending_replies.erase(it);
  return entry;
}

std::string refusal(const json& client_id) {
  return json{{"jsonrpc", "2.0"},
              {"id", client_id},
              {"error", json{{"code", -32002}, {"message", "Soundminer link not ready yet"}}}}
      .dump();
}

void proxy_serve_client(std::shared_ptr<ClientConn> client, ProxyState& state) {
  LineSource reader(client->fd);
  while (auto line = reader.next()) {
    json message = core::read_json_or_discarded(*line);
    if (message.is_discarded()) continue;
    json client_id = message.is_object() && message.contains("id") ? message["id"] : json(nullptr);
    if (!state.proxy_ready.load()) {
      client->send(refusal(client_id));
      continue;
    }
    if (!message.is_object()) {
      client->send(json{{"jsonrpc", "2.0"},
                        {"id", nullptr},
                        {"error", json{{"code", -32600}, {"message", "Invalid Request"}}}}
                       .dump());
      continue;
    }
    const std::uint64_t proxy_id = NEXT_PROXY_ID.fetch_add(1);
    {
      std::lock_guard lock(state.pending_mutex);
      state.pending_replies[proxy_id] = PendingReply{client, std::move(client_id)};
    }
    message["id"] = proxy_id;
    if (!write_to_server(state, message.dump(-1, ' ', false, json::error_handler_t::replace))) break;
  }
  // Our share of the connection ends here; entries still waiting for a reply
  // hold it until the reply comes (and is then dropped).
  ::shutdown(client->fd, SHUT_RD);
}

void proxy_accept_loop(int listener, ProxyState& state) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // Only programs of this user share Soundminer.
    if (!peer_is_same_user(fd)) {
      ::close(fd);
      continue;
    }
    auto client = std::make_shared<ClientConn>(fd);
    std::thread([client, &state] { proxy_serve_client(client, state); }).detach();
  }
  ::close(listener);
}

[[noreturn]] void proxy_stdin_relay(ProxyState& state) {
  LineSource reader(0);
  while (auto line = reader.next()) {
    if (line->find("notifications/initialized") != std::string::npos) state.proxy_ready.store(true);
    if (!write_to_server(state, *line)) break;
  }
  finish(state, 0);
}

// The socket file's path for the signal handler (which may not allocate).
char g_socket_file[sizeof(sockaddr_un::sun_path)] = {0};

// Ended by a signal (the assistant quitting hard): the socket goes too.
void on_terminate(int sig) {
  if (g_socket_file[0]) ::unlink(g_socket_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A listening socket at `path` that only this user can reach, or -1. It is
// bound and listening under a name clients pass over, then renamed into
// place: a client that finds "<pid>.sock" can connect at once, and never
// takes a socket that is not listening yet for a stale one and removes it.
int listen_at(const fs::path& path) {
  const fs::path making = fs::path(path.string() + ".new");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = making.string();
  if (p.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(p.c_str());
  const mode_t old = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::chmod(p.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 ||
      ::rename(p.c_str(), path.c_str()) != 0) {
    if (bound == 0) ::unlink(p.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int soundminer_proxy_main(const std::vector<std::string>& args) {
  auto server = choose_server(args);
  if (!server) {
    say("Orvane: Soundminer v7 or above isn't installed");
    std::_Exit(1);
  }
  auto started = start_piped_child(*server, ChildStderr::Inherit);
  if (auto* e = std::get_if<std::string>(&started)) {
    say(fmt::format("Orvane: couldn't start Soundminer's server: {}", *e));
    std::_Exit(1);
  }
  const PipedChild child = std::get<PipedChild>(started);

  // Lives until the process ends: every thread uses it.
  auto* state = new ProxyState;
  state->child_stdin = child.to_child;

  const fs::path dir = soundminer_socket_dir();
  if (!prepare_socket_dir(dir)) {
    const fs::path path = dir / fmt::format("{}.sock", ::getpid());
    remove_proxy_socket(path);
    int listener = listen_at(path);
    if (listener >= 0) {
      state->socket_path = path;
      std::strncpy(g_socket_file, path.c_str(), sizeof g_socket_file - 1);
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, on_terminate);
      std::thread([listener, state] { proxy_accept_loop(listener, *state); }).detach();
    }
  }
  std::thread([state] { proxy_stdin_relay(*state); }).detach();

  // The server's output: replies to clients go back to them, everything else
  // to the assistant as it came.
  LineSource reader(child.from_child);
  while (auto line = reader.next()) {
    json message = core::read_json_or_discarded(*line);
    bool qualifies = false;
    std::uint64_t id = 0;
    if (message.is_object() && message.contains("id")) {
      const json& v = message["id"];
      if (v.is_number_unsigned()) {
        id = v.get<std::uint64_t>();
        qualifies = (id >> 40) != 0;
      } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        id = static_cast<std::uint64_t>(v.get<std::int64_t>());
        qualifies = (id >> 40) != 0;
      }
    }
    if (auto entry = proxy_route_response(qualifies, id, *state)) {
      message["id"] = entry->client_id;
      entry->client->send(message.dump(-1, ' ', false, json::error_handler_t::replace));
      continue;
    }
    if (write_line(1, *line)) break;
  }
  if (!state->socket_path.empty()) remove_proxy_socket(state->socket_path);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::_Exit(0);
}

}  // namespace orvane::mcp
