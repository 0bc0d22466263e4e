// The application's Soundminer link against the stand-in server: through a
// server of its own, through a running proxy's shared connection, with the
// retries, the hand-over errors and the socket folder's hostile contents.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "mcp/proxy_process.h"
#include "mcp/soundminer/soundminer_fixture.h"
#include "mcp/soundminer/soundminer_link.h"
#include "mcp/soundminer/soundminer_sockets.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Keeps the link's log lines as the level number, a space and the message, for example "3
// Soundminer not reachable yet, retrying (1/3)". Other targets are dropped so that tests can
// compare whole lists. The mutex lets lines arrive from other threads while a test reads.
struct RecordingSink : core::log::Sink {
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex);
    if (target == "orvan_lib::soundminer_link") lines.push_back(std::to_string(int(level)) + " " + std::string(message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Every test here begins with a bundle on disk and its program in the process table, so the link
// finds a Soundminer unless the test takes it away.
class SoundminerLinkTest : public SoundminerFixture {
 protected:
  SoundminerLinkTest() {
    program_ = make_bundle("Soundminer v7");
    server_ = (tmp_ / "Soundminer v7.app" / "Contents" / "Resources" / "SMMCPServer").string();
    set_processes({soundminer_process(program_)});
    // The destructor puts back 1000 ms; the short pause keeps the tests that run through all the
    // retries quick.
    mcp::set_link_retry_pause_for_testing(20ms);
    sink_ = std::make_shared<RecordingSink>();
    // install hands back the sink it replaces, which is kept here so that the destructor can
    // restore it.
    old_sink_ = core::log::install(sink_);
  }
  ~SoundminerLinkTest() override {
    core::log::install(old_sink_);
    mcp::set_link_retry_pause_for_testing(1000ms);
  }

  // Calls the worker directly instead of going through the command, so the link lock is taken here
  // around the whole exchange.
  mcp::LinkResult<json> add(std::vector<std::string> paths = {"/lib/a.wav", "/lib/b.wav"}, bool clear = false) {
    std::lock_guard lock(mcp::SOUNDMINER_LINK_LOCK);
    return mcp::add_to_ram_worker(paths, clear);
  }
  // A success is turned into text as well, so a failed comparison shows the unexpected result
  // instead of throwing.
  static std::string error_of(const mcp::LinkResult<json>& r) {
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "(succeeded: " + std::get<json>(r).dump() + ")";
  }
  // Records the error as a failure and returns null, so the test goes on and its comparisons fail
  // without an exception.
  static json value_of(const mcp::LinkResult<json>& r) {
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << *e;
      return nullptr;
    }
    return std::get<json>(r);
  }
  // Polls for at most 250 times 20 ms, about 5 seconds, and then reports whatever count was
  // reached.
  bool wait_for_starts(int n) const {
    for (int i = 0; i < 250 && starts() < n; ++i) std::this_thread::sleep_for(20ms);
    return starts() >= n;
  }
  // Every server started so far has ended.
  bool servers_gone() const {
    // Signal 0 only probes whether a process exists. An ended child that nobody has waited for
    // still exists, so this also demands that the servers were reaped. With no pids file the
    // answer is true.
    std::ifstream in(fake_dir() / "pids");
    for (pid_t pid; in >> pid;)
      if (::kill(pid, 0) == 0) return false;
    return true;
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(sink_->mutex);
    return sink_->lines;
  }

  std::string program_, server_;
  std::shared_ptr<RecordingSink> sink_;
  std::shared_ptr<core::log::Sink> old_sink_;
};

// The tool calls of a run in which the current database isn't of type "ram", so that the RAM
// database has to be looked up and switched to before the search.
const std::vector<std::string> kFullSequence = {"get_current_database", "add_to_ram_database", "get_current_database",
                                                "list_databases", "switch_database", "search_audio"};

TEST_F(SoundminerLinkTest, LimitComesFirstThenSoundminerMustRun) {
  EXPECT_EQ(error_of(add(std::vector<std::string>(1001, "/x.wav"))), "too_many:1000");
  set_processes({});
  // The answer stays the same with no processes listed, which shows that the limit is checked
  // first. The next call, with exactly 1000 paths, passes the limit and gets as far as the process
  // check.
  EXPECT_EQ(error_of(add(std::vector<std::string>(1001, "/x.wav"))), "too_many:1000");
  EXPECT_EQ(error_of(add(std::vector<std::string>(1000, "/x.wav"))), "not_running");
  EXPECT_FALSE(fs::exists(socket_dir()));
  EXPECT_EQ(starts(), 0);
  // A Soundminer whose server others may change is not started either.
  set_processes({soundminer_process(program_)});
  // Mode 0777 lets group and others write the server file, whereas make_bundle sets 0755.
  fs::permissions(server_, fs::perms(0777));
  EXPECT_EQ(error_of(add()), "not_running");
  EXPECT_EQ(starts(), 0);
}

TEST_F(SoundminerLinkTest, PrivateServerAddsShowsAndEnds) {
  auto v = value_of(add(std::vector<std::string>(1000, "/lib/a.wav"), true));
  EXPECT_EQ(v, (json{{"ok", true}, {"added", 1000}, {"failed", 0}, {"ram_count", 1000}}));
  auto lines = received();
  ASSERT_GE(lines.size(), 2u);
  // The whole line is compared, so the key order, the id and the client details are all fixed by
  // this test.
  EXPECT_EQ(lines[0],
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"Orvane","version":"2.1.0"},"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(received_tools(), kFullSequence);
  EXPECT_EQ(json::parse(lines[3])["params"]["arguments"]["clear_first"], true);
  EXPECT_EQ(json::parse(lines[6])["params"]["arguments"]["name"], "RAM DB");
  EXPECT_EQ(json::parse(lines[7])["params"]["arguments"], (json{{"query", ""}, {"n_results", 1}}));
  // There is no waiting here: the private server must have ended by the time the worker returns.
  EXPECT_TRUE(servers_gone());
  EXPECT_EQ(logged().back(),
            R"(2 Sent files to Soundminer's RAM database (clear first: true): {"added":1000,"failed":0,"ok":true,"ram_count":1000})");
}

TEST_F(SoundminerLinkTest, RamDatabaseIsFoundByTypeAndName) {
  struct Case {
    const char* script;
    std::vector<std::string> tools;
    const char* switched_to;
  };
  const std::vector<std::string> no_switch = {"get_current_database", "add_to_ram_database", "get_current_database",
                                              "search_audio"};
  // A current "ram" type skips the listing and the switch. Of two "ram" entries the first one
  // wins, so "Scratch" is chosen over "B", and the "local" entry is passed over. An entry without
  // a name falls back to "RAM DB", as does a database list that isn't an array; in that last case
  // the switch fails, which ends the run before the search.
  const Case cases[] = {
      {R"({"current_type":"ram"})", no_switch, nullptr},
      {R"({"databases":[{"name":"Lib","type":"local"},{"name":"Scratch","type":"ram"},{"name":"B","type":"ram"}]})",
       kFullSequence, "Scratch"},
      {R"({"databases":[{"type":"ram"}]})", kFullSequence, "RAM DB"},
      {R"({"databases":[{"type":"ram","name":""}]})", kFullSequence, ""},
      {R"({"databases":"none","tool_error":{"switch_database":"x"}})",
       {"get_current_database", "add_to_ram_database", "get_current_database", "list_databases", "switch_database"},
       "RAM DB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // The log would otherwise still hold the earlier case's calls, and the comparison covers the
    // whole file.
    fs::remove(fake_dir() / "received.log");
    write_script(c.script);
    (void)add();
    EXPECT_EQ(received_tools(), c.tools);
    // A null name marks the case where no switch is expected, so there is nothing to look for.
    if (c.switched_to) {
      for (const auto& line : received()) {
        auto m = json::parse(line);
        if (m.value("method", "") == "tools/call" && m["params"]["name"] == "switch_database") {
          EXPECT_EQ(m["params"]["arguments"]["name"], c.switched_to);
        }
      }
    }
  }
}

TEST_F(SoundminerLinkTest, ServerErrorsBecomeTheCommandsErrors) {
  struct Case {
    const char* script;
    const char* error;
  };
  // The first three cases carry the server's own message behind a "Soundminer: " prefix, whether
  // it comes from a tool or from the handshake. A server that quits has no message to give, so it
  // gets the fixed "didn't answer in time" text, even though the end is noticed early.
  const Case cases[] = {
      {R"({"tool_error":{"add_to_ram_database":"Disk full"}})", "Soundminer: Disk full"},
      {R"({"is_error":{"search_audio":"search failed"}})", "Soundminer: search failed"},
      {R"({"rpc_error":{"initialize":"bad version"}})", "Soundminer: bad version"},
      {R"({"quit_on":"add_to_ram_database"})", "Soundminer didn't answer in time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    write_script(c.script);
    // The start count runs on across the cases, so each one is measured against its own beginning.
    const auto before = starts();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of(add()), c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // a server that quit is not waited for
    EXPECT_EQ(starts(), before + 1);                       // no retry
  }
  EXPECT_TRUE(servers_gone());
}

TEST_F(SoundminerLinkTest, RepliesAmongNoiseAndPlainText) {
  // The added count of 2 matches the two default paths, so the right replies were picked out from
  // between the noise.
  write_script(R"({"noise":true,"plain_text":{"get_current_database":"Main Library"}})");
  auto v = value_of(add());
  EXPECT_EQ(v["added"], 2);
  // The plain text is no "ram" type: the RAM database was switched to.
  EXPECT_EQ(received_tools(), kFullSequence);
}

TEST_F(SoundminerLinkTest, NotReachableIsRetriedThreeTimes) {
  // The first start and two retries fail and the third retry succeeds, which makes 1 + 3 = 4
  // starts.
  write_script(R"({"unreachable_starts":3})");
  EXPECT_EQ(value_of(add())["added"], 2);
  EXPECT_EQ(starts(), 4);
  std::vector<std::string> warnings;
  for (const auto& l : logged())
    if (l[0] == '3') warnings.push_back(l);
  EXPECT_EQ(warnings, (std::vector<std::string>{"3 Soundminer not reachable yet, retrying (1/3)",
                                                "3 Soundminer not reachable yet, retrying (2/3)",
                                                "3 Soundminer not reachable yet, retrying (3/3)"}));
  EXPECT_TRUE(servers_gone());
}

TEST_F(SoundminerLinkTest, WhoHoldsSoundminerAfterTheRetries) {
  // One hundred is far more than the four starts of a call, so no attempt succeeds and the error
  // depends only on the processes and settings below.
  write_script(R"({"unreachable_starts":100})");
  const std::string unreachable = "Soundminer: Soundminer is not reachable: another app holds its connection";
  const platform::ProcessInfo claude_connector{900, 899, ::getuid(), "SMMCPServer",
                                               "/Applications/Soundminer v7.app/Contents/Resources/SMMCPServer"};
  struct Case {
    const char* name;
    bool other_server;
    const char* config;
    std::string error;
  };
  // With no other server process, the server's own message comes through. With one, the settings
  // decide: an entry that runs a command of its own gives "link_in_use", while an entry that only
  // passes "--soundminer" gives "link_in_use_other".
  const Case cases[] = {
      {"nobody else", false, "{}", unreachable},
      {"assistant's own connector", true, R"({"mcpServers":{"soundminer":{"command":"x"}}})", "link_in_use"},
      {"another program", true, R"({"mcpServers":{"Soundminer":{"args":["--soundminer"]}}})", "link_in_use_other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the counter lets each case expect exactly 4 starts.
    fs::remove(fake_dir() / "starts");
    write_file(config_file(), c.config);
    // Soundminer itself must stay in every table, or the answer would be "not_running" before any
    // server is tried.
    std::vector<platform::ProcessInfo> table{soundminer_process(program_)};
    if (c.other_server) table.push_back(claude_connector);
    set_processes(table);
    EXPECT_EQ(error_of(add()), c.error);
    EXPECT_EQ(starts(), 4);
  }
  EXPECT_TRUE(servers_gone());
}

// A listening socket that records whether anybody sent it anything.
struct Listener {
  explicit Listener(const fs::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    // Serves a single connection. A peer that connects and closes without sending makes read
    // return 0, so only real data sets the flag.
    thread = std::thread([this] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[64];
      if (::read(c, buf, sizeof buf) > 0) got_bytes = true;
      ::close(c);
    });
  }
  // Shutting the socket down wakes a thread still blocked in accept, so that join can return. The
  // socket file isn't removed, so it remains in the folder with nobody listening.
  ~Listener() {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    thread.join();
  }
  int fd;
  // Atomic because the thread sets it while the test reads it.
  std::atomic<bool> got_bytes{false};
  std::thread thread;
};

TEST_F(SoundminerLinkTest, SocketFolderOnlyTrustsOurOwnProxies) {
  // The result holds a value on failure, so an empty one means the folder is ready. It has to
  // exist before the listeners can bind inside it.
  ASSERT_FALSE(mcp::prepare_socket_dir(socket_dir()));
  fs::create_directories(tmp_ / "elsewhere");
  {
    Listener foreign(tmp_ / "elsewhere" / "trap.sock");
    Listener other_user(socket_dir() / "77.sock");
    // Every peer now appears to belong to another user, so the live socket 77.sock must be refused
    // before anything is sent to it. The fixture's destructor removes this override.
    mcp::set_peer_uid_reader_for_testing([&](int) -> std::optional<uid_t> { return ::geteuid() + 1; });
    // The name looks like a proxy's socket, but it is a link to a live listener outside the
    // folder.
    fs::create_symlink(tmp_ / "elsewhere" / "trap.sock", socket_dir() / "123.sock");
    write_file(socket_dir() / "999.sock", "not a socket");
    write_file(socket_dir() / "notes.txt", "");
    {  // a proxy that is gone: its socket has no listener
      // Leaving the block ends the listener at once and leaves its file behind, just as a crashed
      // proxy would.
      Listener gone(socket_dir() / "55.sock");
    }
    EXPECT_EQ(value_of(add())["added"], 2);
    EXPECT_EQ(starts(), 1);  // a private server did the work
    EXPECT_FALSE(foreign.got_bytes);
    EXPECT_FALSE(other_user.got_bytes);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(socket_dir())) left.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // Only 55.sock, the socket without a listener, was cleaned up. The other user's socket, the
  // link, the plain file and the note were ignored but not deleted.
  EXPECT_EQ(left, (std::vector<std::string>{"123.sock", "77.sock", "999.sock", "notes.txt"}));
  EXPECT_TRUE(fs::exists(tmp_ / "elsewhere" / "trap.sock"));

  // A socket folder that is a link is not used at all.
  fs::remove_all(socket_dir());
  // The link leads to a real folder that holds trap.sock, so the empty candidate list comes from
  // refusing the link and not from finding nothing behind it.
  fs::create_symlink(tmp_ / "elsewhere", socket_dir());
  EXPECT_TRUE(mcp::prepare_socket_dir(socket_dir()).has_value());
  EXPECT_TRUE(mcp::proxy_socket_candidates(socket_dir()).empty());
}

TEST_F(SoundminerLinkTest, SharedConnectionOfARunningProxy) {
  ProxyProcess proxy(server_);
  // The handshake comes first because the proxy doesn't share its connection until its session is
  // set up; the next test leaves this step out.
  proxy.handshake();
  const auto socket = proxy.wait_for_socket(socket_dir());
  ASSERT_FALSE(socket.empty());
  ASSERT_TRUE(ProxyProcess::wait_until_sharing(socket));
  EXPECT_EQ(value_of(add())["added"], 2);
  EXPECT_EQ(starts(), 1);  // only the proxy's server
  bool used_shared = false;
  // The line begins with level 1 and names the socket, which proves the path taken and not just
  // the result.
  for (const auto& l : logged())
    used_shared |= l == "1 Soundminer: using Claude's shared connection (" + socket.string() + ")";
  EXPECT_TRUE(used_shared);
  // The assistant's session goes on undisturbed.
  EXPECT_EQ(json::parse(proxy.request(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"))["id"], 7);
  EXPECT_EQ(proxy.close_and_wait(), 0);
  // A proxy that ends normally takes its socket file with it.
  EXPECT_FALSE(fs::exists(socket));
}

// No handshake is sent, so the socket exists but can't be shared yet, and the link has to fall
// back to a private server.
TEST_F(SoundminerLinkTest, ProxyNotReadyYetIsPassedOver) {
  ProxyProcess proxy(server_);
  const auto socket = proxy.wait_for_socket(socket_dir());
  ASSERT_FALSE(socket.empty());
  // Waiting for the proxy's own server first makes the later count of 2 certain, whatever the
  // timing.
  ASSERT_TRUE(wait_for_starts(1));  // the proxy's server is up
  EXPECT_EQ(value_of(add())["added"], 2);
  EXPECT_EQ(starts(), 2);  // the proxy's server and a private one
  // Unlike a socket without a listener, one that is merely not ready must stay for later use.
  EXPECT_TRUE(fs::exists(socket));
  EXPECT_EQ(proxy.close_and_wait(), 0);
}

}  // namespace
}  // namespace orvane::test
