// The stdio bridge's cost per call: the same requests sent straight to the
// in-app loopback server and through `orvane --mcp` (whose endpoint file names
// that server), alternating in short runs, in one run. The server runs in a
// process of its own, as it does in the application, so a straight call
// crosses between two processes the way an assistant's would. Its window is a
// stand-in that answers every request at once from one long-lived thread (as
// the application's main loop does), so only the transport is measured.
//   bench_mcp_call ORVANE_BINARY [PINGS] [SUMMARIES]
// ORV_MCP_CALL_VERSUS=OTHER_ORVANE_BINARY also sends the calls through that
// build's bridge in the same rounds, to weigh a change against it under the
// same load.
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
#include <memory>
#include <mutex>
#include <optional>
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

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// One way of reaching the server: its calls' times, each round's on its own.
struct Path {
  const char* name;
  Peer* peer;
  std::vector<double> times;
  std::vector<double> round_medians;
};

// `count` calls of `request` on every path in `rounds` rounds. A round gives
// each path a short run of calls in turn, the order turning from round to
// round, so a load that comes and goes on a shared machine weighs on every
// path alike, and a path's threads that are still busy after its run (a
// reader looking for more input) weigh on each of the others alike. Every
// round's median is kept too: their spread tells whether a ratio can be
// trusted.
void measure(std::vector<Path*> paths, const std::string& request, int count, int rounds) {
  const int per_round = std::max(1, count / rounds);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < paths.size(); ++k) {
      Path& path = *paths[(k + static_cast<std::size_t>(r)) % paths.size()];
      std::vector<double> round;
      for (int i = 0; i < per_round; ++i) round.push_back(round_trip(*path.peer, request));
      path.round_medians.push_back(quantile(round, 0.5));
      path.times.insert(path.times.end(), round.begin(), round.end());
    }
  }
}

// The median and quartiles of the per-round ratios of `a` to `b`.
std::string round_ratios(const Path& a, const Path& b) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < a.round_medians.size() && r < b.round_medians.size(); ++r)
    ratios.push_back(a.round_medians[r] / b.round_medians[r]);
  char text[96];
  std::snprintf(text, sizeof text, "%.2f (quartiles %.2f/%.2f over %zu rounds)", quantile(ratios, 0.5),
                quantile(ratios, 0.25), quantile(ratios, 0.75), ratios.size());
  return text;
}

// What a process's threads have used so far: processor time and the times
// they were switched out.
struct Usage {
  double cpu_seconds = 0;
  long switches = 0;
};

Usage usage_of(pid_t pid) {
  Usage usage;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) usage.cpu_seconds += ns / 1e9;
    std::ifstream status(task.path() / "status");
    std::string key;
    while (status >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long n = 0;
        status >> n;
        usage.switches += n;
      }
    }
  }
  return usage;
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

// A bridge process with the pipes to its standard input and output.
struct Bridge {
  pid_t pid = 0;
  int in = -1;
  int out = -1;
  std::unique_ptr<Peer> peer;
  void stop() {
    ::close(in);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
  }
};

Bridge start_bridge(const std::string& binary) {
  int to_bridge[2], from_bridge[2];
  if (::pipe2(to_bridge, O_CLOEXEC) != 0 || ::pipe2(from_bridge, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_bridge[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_bridge[1], 1);
  Bridge bridge;
  char* args[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--mcp"), nullptr};
  if (posix_spawn(&bridge.pid, binary.c_str(), &actions, nullptr, args, environ) != 0) {
    std::fprintf(stderr, "could not start %s\n", binary.c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_bridge[0]);
  ::close(from_bridge[1]);
  bridge.in = to_bridge[1];
  bridge.out = from_bridge[0];
  bridge.peer = std::make_unique<Peer>(bridge.out, bridge.in);
  bridge.peer->send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
  bridge.peer->line();
  return bridge;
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

  // Through the bridge, and through the other build's bridge when there is
  // one to weigh it against.
  const char* versus = std::getenv("ORV_MCP_CALL_VERSUS");
  Bridge bridge = start_bridge(binary);
  std::optional<Bridge> other;
  if (versus && *versus) other = start_bridge(versus);

  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string summary =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"results_summary","arguments":{}}})";
  Path straight{"direct", &direct, {}, {}};
  Path bridged{"bridge", bridge.peer.get(), {}, {}};
  Path versus_path{"versus", other ? other->peer.get() : nullptr, {}, {}};
  std::vector<Path*> paths{&bridged, &straight};
  if (other) paths.push_back(&versus_path);

  // Warm every path (a bridge connects on its first forwarded call).
  {
    std::vector<Path> warm;
    for (Path* path : paths) warm.push_back(Path{path->name, path->peer, {}, {}});
    std::vector<Path*> warm_paths;
    for (auto& path : warm) warm_paths.push_back(&path);
    measure(warm_paths, summary, 20 * static_cast<int>(paths.size()), 2);
  }

  // Pings the bridge answers by itself; then forwarded calls, the bridge's
  // processor time and switches counted over them alone.
  {
    Path ping_bridge{"bridge", bridged.peer, {}, {}}, ping_direct{"direct", &direct, {}, {}};
    measure({&ping_bridge, &ping_direct}, ping, pings, std::min(pings, 20));
    std::printf("ping (%zu calls each): bridge=%.1fus direct=%.1fus ratio=%.2f\n", ping_direct.times.size(),
                quantile(ping_bridge.times, 0.5) * 1e6, quantile(ping_direct.times, 0.5) * 1e6,
                quantile(ping_bridge.times, 0.5) / quantile(ping_direct.times, 0.5));
  }
  const Usage before = usage_of(bridge.pid);
  measure(paths, summary, summaries, std::min(summaries, 40));
  const Usage after = usage_of(bridge.pid);

  const double sd = quantile(straight.times, 0.5), sb = quantile(bridged.times, 0.5);
  const long peak = peak_kb(bridge.pid);
  bridge.stop();
  if (other) other->stop();
  ::close(sock);
  ::close(control[0]);
  int status = 0;
  ::waitpid(application, &status, 0);
  fs::remove_all(home);

  const double calls = static_cast<double>(bridged.times.size());
  std::printf("results_summary (%zu calls each): bridge=%.1fus direct=%.1fus ratio=%.2f\n", straight.times.size(),
              sb * 1e6, sd * 1e6, sb / sd);
  std::printf("results_summary quartiles: bridge=%.1f/%.1fus direct=%.1f/%.1fus\n",
              quantile(bridged.times, 0.25) * 1e6, quantile(bridged.times, 0.75) * 1e6,
              quantile(straight.times, 0.25) * 1e6, quantile(straight.times, 0.75) * 1e6);
  std::printf("results_summary per-round ratio bridge/direct: %s\n", round_ratios(bridged, straight).c_str());
  std::printf("bridge per forwarded call: %.1fus of processor time, %.2f thread switches\n",
              (after.cpu_seconds - before.cpu_seconds) / calls * 1e6,
              static_cast<double>(after.switches - before.switches) / calls);
  if (other) {
    const double sv = quantile(versus_path.times, 0.5);
    std::printf("versus %s: bridge=%.1fus ratio=%.2f; per-round ratio bridge/versus: %s\n", versus, sv * 1e6,
                sv / sd, round_ratios(bridged, versus_path).c_str());
  }
  std::printf("mcp-call: ours=%.6fs ref=%.6fs ratio=%.2f peak_mb=%.1f\n", sb, sd, sb / sd, peak / 1024.0);
  return 0;
}
