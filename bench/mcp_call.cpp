// The stdio bridge's cost per call: the same requests sent straight to the
// in-app loopback server and through `orvane --mcp` (whose endpoint file names
// that server), alternating call by call, in one run. The server runs in a
// process of its own, as it does in the application, so a straight call
// crosses between two processes the way an assistant's would. Its window is a
// stand-in that answers every request at once from one long-lived thread (as
// the application's main loop does), so only the transport is measured.
//   bench_mcp_call ORVANE_BINARY [PINGS] [SUMMARIES]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server/mcp_flags.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_reader.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_requests.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::mcp::deliver_window_reply;

// A window that answers every request at once, from its own thread.
class InstantWindow final : public orvane::core::EventSink {
 public:
  InstantWindow() {
    std::thread([this] {
      while (true) {
        std::uint64_t id;
        {
          std::unique_lock lock(mutex_);
          ready_.wait(lock, [&] { return !ids_.empty(); });
          id = ids_.front();
          ids_.pop_front();
        }
        deliver_window_reply(id, nlohmann::json{{"results", false}, {"note", "stand-in"}}, nullptr);
      }
    }).detach();
  }
  void emit(std::string_view, const orvane::core::EventPayload&) override {}
  std::optional<std::string> emit_to(std::string_view, std::string_view, const orvane::core::EventPayload& p) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(p["id"].get<std::uint64_t>());
    ready_.notify_one();
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::uint64_t> ids_;
};

// The application's side: serves until `control` ends. Runs in a child
// process forked before any thread starts.
[[noreturn]] void serve_application(int control) {
  orvane::mcp::MCP_WINDOW_READY.store(true);
  orvane::core::AppHandle app(std::make_shared<InstantWindow>(), nullptr);
  orvane::mcp::set_tool_app(app);
  orvane::mcp::ServerOptions options;
  options.endpoint_file = orvane::mcp::mcp_endpoint_path();
  orvane::mcp::McpServer server(app, options);
  std::thread([&] { server.serve(); }).detach();
  char ready = '\n';
  if (::write(control, &ready, 1) != 1) ::_exit(1);
  char sink;
  while (::read(control, &sink, 1) > 0) {
  }
  server.stop();
  server.forget_endpoint();
  ::_exit(0);
}

// Line-based talk over a pair of descriptors, through the reader and writer
// the bridge and the server use.
class Peer {
 public:
  Peer(int in, int out) : reader_(in), out_(out) {}
  void send(const std::string& line) {
    if (orvane::mcp::writev_line(out_, line)) std::exit(1);
  }
  std::string line() {
    std::string out;
    if (reader_.next(out) != orvane::mcp::LineReader::Status::Line) {
      std::fprintf(stderr, "the peer ended\n");
      std::exit(1);
    }
    return out;
  }

 private:
  orvane::mcp::LineReader reader_;
  int out_;
};

// One round trip of `request`, in seconds.
double round_trip(Peer& peer, const std::string& request) {
  auto t0 = Clock::now();
  peer.send(request);
  peer.line();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// `count` calls of `request`, alternating the two paths call by call so a
// load that comes and goes on a shared machine weighs on both alike.
void measure(Peer& bridged, Peer& direct, const std::string& request, int count, std::vector<double>& through_bridge,
             std::vector<double>& straight) {
  for (int i = 0; i < count; ++i) {
    if (i % 2 == 0) {
      straight.push_back(round_trip(direct, request));
      through_bridge.push_back(round_trip(bridged, request));
    } else {
      through_bridge.push_back(round_trip(bridged, request));
      straight.push_back(round_trip(direct, request));
    }
  }
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

long peak_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_mcp_call ORVANE_BINARY [PINGS] [SUMMARIES]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const int pings = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int summaries = argc > 3 ? std::atoi(argv[3]) : 100;

  char home_template[] = "/tmp/orvane-mcp-call-XXXXXX";
  const fs::path home = ::mkdtemp(home_template);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);

  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return 1;
  const pid_t application = ::fork();
  if (application < 0) return 1;
  if (application == 0) {
    ::close(control[0]);
    serve_application(control[1]);
  }
  ::close(control[1]);
  char ready;
  if (::read(control[0], &ready, 1) != 1) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const auto endpoint = orvane::mcp::read_endpoint_file(orvane::mcp::mcp_endpoint_path());
  if (!endpoint) {
    std::fprintf(stderr, "no endpoint file\n");
    return 1;
  }

  // Straight to the server.
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(endpoint->port);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  Peer direct(sock, sock);
  direct.send(endpoint->token);

  // Through the bridge.
  int to_bridge[2], from_bridge[2];
  if (::pipe2(to_bridge, O_CLOEXEC) != 0 || ::pipe2(from_bridge, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_bridge[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_bridge[1], 1);
  pid_t bridge = 0;
  char* args[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--mcp"), nullptr};
  if (posix_spawn(&bridge, binary.c_str(), &actions, nullptr, args, environ) != 0) return 1;
  ::close(to_bridge[0]);
  ::close(from_bridge[1]);
  Peer bridged(from_bridge[0], to_bridge[1]);
  bridged.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  bridged.line();

  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string summary =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"results_summary","arguments":{}}})";
  // Warm both paths (the bridge connects on its first forwarded call).
  std::vector<double> warm_bridge, warm_direct;
  measure(bridged, direct, summary, 5, warm_bridge, warm_direct);

  std::vector<double> ping_direct, ping_bridge, sum_direct, sum_bridge;
  const int rounds = 10;
  // At least one call of each a round: a small run has figures too.
  for (int r = 0; r < rounds; ++r) {
    measure(bridged, direct, ping, std::max(1, pings / rounds), ping_bridge, ping_direct);
    measure(bridged, direct, summary, std::max(1, summaries / rounds), sum_bridge, sum_direct);
  }
  const double pd = quantile(ping_direct, 0.5), pb = quantile(ping_bridge, 0.5);
  const double sd = quantile(sum_direct, 0.5), sb = quantile(sum_bridge, 0.5);
  const long peak = peak_kb(bridge);
  ::close(to_bridge[1]);
  int status = 0;
  ::waitpid(bridge, &status, 0);
  ::close(sock);
  ::close(control[0]);
  ::waitpid(application, &status, 0);
  fs::remove_all(home);

  std::printf("ping (%zu calls each): bridge=%.1fus direct=%.1fus ratio=%.2f\n", ping_direct.size(), pb * 1e6,
              pd * 1e6, pb / pd);
  std::printf("results_summary (%zu calls each): bridge=%.1fus direct=%.1fus ratio=%.2f\n", sum_direct.size(),
              sb * 1e6, sd * 1e6, sb / sd);
  std::printf("results_summary quartiles: bridge=%.1f/%.1fus direct=%.1f/%.1fus\n", quantile(sum_bridge, 0.25) * 1e6,
              quantile(sum_bridge, 0.75) * 1e6, quantile(sum_direct, 0.25) * 1e6, quantile(sum_direct, 0.75) * 1e6);
  std::printf("mcp-call: ours=%.6fs ref=%.6fs ratio=%.2f peak_mb=%.1f\n", sb, sd, sb / sd, peak / 1024.0);
  return 0;
}
