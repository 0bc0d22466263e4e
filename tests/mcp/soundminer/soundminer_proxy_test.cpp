// The program in its Soundminer proxy role, against the stand-in server: the
// assistant's session relayed unchanged, local clients sharing it through the
// socket with their own ids, and the clean-up when either side ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "mcp/proxy_process.h"
#include "mcp/soundminer/soundminer_fixture.h"
#include "support/unprivileged.h"

namespace orvane::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class SoundminerProxyTest : public SoundminerFixture {
 protected:
  SoundminerProxyTest() {
    make_bundle("Soundminer v7");
    server_ = (tmp_ / "Soundminer v7.app" / "Contents" / "Resources" / "SMMCPServer").string();
  }
  bool server_saw(const std::string& part) const {
    for (const auto& l : received())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // 0 when a connection to `p` is taken, else connect's error.
  static int connect_error(const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    ::close(fd);
    return error;
  }
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
  std::string server_;
};

const char* kCall = R"({"jsonrpc":"2.0","id":%ID%,"method":"tools/call","params":{"name":"get_current_database","arguments":{}}})";
std::string call_with(const std::string& id) {
  std::string s = kCall;
  return s.replace(s.find("%ID%"), 4, id);
}

TEST_F(SoundminerProxyTest, AssistantSessionPassesThroughUnchanged) {
  write_script(R"({"noise":true})");
  ProxyProcess proxy(server_);
  proxy.send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\r");
  // The server's notification and its reply to another id reach the assistant too.
  EXPECT_EQ(proxy.read_line(), R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"busy"}})");
  EXPECT_EQ(proxy.read_line(), R"({"id":987654,"jsonrpc":"2.0","result":{}})");
  auto init = json::parse(*proxy.read_line());
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "SMMCPServer");
  EXPECT_EQ(received().at(0), R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  // Ids from 2^40 up that no client is waiting for still go to the assistant.
  proxy.send(R"({"method":"notifications/initialized","jsonrpc":"2.0"})");
  proxy.send(call_with("1099511627780"));
  std::optional<std::string> reply;
  while ((reply = proxy.read_line()) && reply->find("1099511627780") == std::string::npos) {
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply)["id"], 1099511627780ULL);
}

TEST_F(SoundminerProxyTest, ClientsWaitForTheAssistantThenShare) {
  ProxyProcess proxy(server_);
  const auto socket = proxy.wait_for_socket(socket_dir());
  ASSERT_FALSE(socket.empty());
  EXPECT_EQ(mode_of(socket_dir()), 0700u);
  EXPECT_EQ(mode_of(socket), 0600u);

  SocketClient early(socket);
  ASSERT_TRUE(early.connected());
  early.send(call_with(R"("early")"));
  EXPECT_EQ(early.read_line(),
            R"({"error":{"code":-32002,"message":"Soundminer link not ready yet"},"id":"early","jsonrpc":"2.0"})");
  early.send("not json");
  early.send(R"({"jsonrpc":"2.0","method":"ping"})");
  EXPECT_EQ(early.read_line(),
            R"({"error":{"code":-32002,"message":"Soundminer link not ready yet"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_FALSE(server_saw("early"));

  proxy.handshake();
  // The line that holds the words makes the proxy ready, whatever it is.
  ASSERT_TRUE(ProxyProcess::wait_until_sharing(socket));
  SocketClient a(socket), b(socket);
  std::thread ta([&] {
    for (int i = 0; i < 20; ++i) a.send(call_with("\"a" + std::to_string(i) + "\""));
  });
  std::thread tb([&] {
    for (int i = 0; i < 20; ++i) b.send(call_with(std::to_string(i)));
  });
  ta.join();
  tb.join();
  for (int i = 0; i < 20; ++i) {
    auto ra = json::parse(a.read_line().value_or("{}"));
    auto rb = json::parse(b.read_line().value_or("{}"));
    EXPECT_EQ(ra["id"], "a" + std::to_string(i));
    EXPECT_EQ(rb["id"], i);
    EXPECT_TRUE(ra.contains("result"));
  }
  // The server saw proxy ids, never the clients' own.
  EXPECT_FALSE(server_saw(R"("id":"a0")"));
  EXPECT_TRUE(server_saw(R"("id":1099511627776)"));
  // The assistant saw none of the clients' traffic.
  EXPECT_EQ(proxy.read_line(300), std::nullopt);

  EXPECT_EQ(proxy.close_and_wait(), 0);
  EXPECT_FALSE(fs::exists(socket));
}

// A client may find the socket the moment it appears: it is listening by then.
// (A socket not listening yet would be taken for a stale one and removed.)
TEST_F(SoundminerProxyTest, TheSocketAppearsListening) {
  for (int round = 0; round < 10; ++round) {
    ProxyProcess proxy(server_);
    const fs::path socket = socket_dir() / (std::to_string(proxy.pid()) + ".sock");
    // Connect again and again until the file is there: the first connection
    // to find it must be taken.
    int error = ENOENT;
    for (auto end = std::chrono::steady_clock::now() + 5s; error == ENOENT && std::chrono::steady_clock::now() < end;)
      error = connect_error(socket);
    EXPECT_EQ(error, 0) << "round " << round << ": " << std::strerror(error);
    EXPECT_EQ(mode_of(socket), 0600u);
    EXPECT_EQ(proxy.close_and_wait(), 0);
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(socket_dir())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(SoundminerProxyTest, ServerEndingEndsTheProxy) {
  write_script(R"({"quit_on":"ping"})");
  ProxyProcess proxy(server_);
  const auto socket = proxy.wait_for_socket(socket_dir());
  ASSERT_FALSE(socket.empty());
  proxy.send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(proxy.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(socket));
}

TEST_F(SoundminerProxyTest, NoServerMeansStatusOne) {
  // Neither the named path, nor a running Soundminer, nor the default place.
  ProxyProcess proxy((tmp_ / "nothing").string());
  EXPECT_EQ(proxy.read_line(500), std::nullopt);
  EXPECT_EQ(proxy.wait_exit(), 1);
}

TEST_F(SoundminerProxyTest, OtherUsersCannotShare) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ProxyProcess proxy(server_);
  proxy.handshake();
  const auto socket = proxy.wait_for_socket(socket_dir());
  ASSERT_FALSE(socket.empty());
  // Open the way on purpose, so only the peer check stands between.
  fs::permissions(tmp_.path(), fs::perms(0755));
  fs::permissions(runtime_dir(), fs::perms(0755));
  fs::permissions(socket_dir(), fs::perms(0755));
  fs::permissions(socket, fs::perms(0777));
  auto result = run_unprivileged([&] {
    SocketClient other(socket);
    if (!other.connected()) return false;  // the way must be open: only the peer check may refuse
    other.send(call_with("5"));
    return !other.read_line(1000).has_value();
  });
  EXPECT_EQ(result, ChildResult::Passed);
  EXPECT_FALSE(server_saw(R"("id":5)"));
  SocketClient mine(socket);
  mine.send(call_with("6"));
  EXPECT_EQ(json::parse(mine.read_line().value_or("{}"))["id"], 6);
}

}  // namespace
}  // namespace orvane::test
