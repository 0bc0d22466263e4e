/*
 * Runs a real McpServer on a loopback port against a fake window and checks what a raw TCP client
 * gets back. The Server fixture serves on its own thread; a client must first send the secret as a
 * line, after which JSON-RPC lines are answered. Tool calls go through the handler given to the
 * fake window, while pings are answered without one. The connection count and the window's
 * readiness are process-wide flags, so they carry over between tests. The endpoint tests at the
 * end need no serving thread.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "mcp/server/mcp_flags.h"
#include "mcp/fake_window.h"
#include "mcp/server/loopback_client.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/server/server.h"
#include "support/temp_dir.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::LoopbackClient;
using test::TempDir;
using test::read_file;
namespace fs = std::filesystem;

class Server : public ::testing::Test {
 protected:
  // Sets window_ and server_, so a test must call it before it installs an answer handler or reads
  // the port or secret.
  void start(ServerOptions options = {}) {
    auto [app, window] = testing::fake_app();
    window_ = window;
    server_ = std::make_unique<McpServer>(app, options);
    thread_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    // serve() runs on thread_, so it is told to stop before the join. The join must also come
    // before the members are destroyed, because the thread uses server_ and destroying a joinable
    // std::thread ends the program.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }
  // Only sends the secret and doesn't wait for the server to take it. A test that looks at the
  // connection count must first exchange a ping.
  std::unique_ptr<LoopbackClient> authenticated() {
    auto c = std::make_unique<LoopbackClient>(server_->port());
    c->send(server_->secret() + "\n");
    return c;
  }

  std::shared_ptr<testing::FakeWindow> window_;
  std::unique_ptr<McpServer> server_;
  std::thread thread_;
};

TEST_F(Server, SecretLineFormsThatAreAccepted) {
  start();
  // A carriage return, and blanks or tabs around the secret, are ignored. The ping goes out in the
  // same send, so bytes after the secret line must be kept for the request reader.
  for (std::string form : {server_->secret() + "\n", server_->secret() + "\r\n", " \t" + server_->secret() + "  \n"}) {
    LoopbackClient c(server_->port());
    ASSERT_TRUE(c.connected());
    c.send(form + "{\"id\":7,\"method\":\"ping\"}\n");
    EXPECT_EQ(c.line(), R"({"id":7,"jsonrpc":"2.0","result":{}})") << form;
  }
}

// The secret with its last character replaced by another one.
std::string changed_last_byte(std::string secret) {
  // Writing a fixed '0' would leave a secret that already ends in 0 unchanged; this way the result
  // differs in exactly one character.
  secret.back() = secret.back() == '0' ? '1' : '0';
  return secret;
}

TEST_F(Server, HostileFirstLinesGetNothingBack) {
  ServerOptions options;
  // Two separate bounds are used by the cases: the 100000 bytes without a newline pass the
  // 256-byte limit, while the bare 64-character secret stays under it and runs into the 300 ms.
  options.first_line_time = 300ms;
  options.first_line_limit = 256;
  start(options);
  // Follows the wrong secrets so that a server which let one through would answer, and
  // closed_silently() would then be false.
  const std::string ping = "{\"id\":1,\"method\":\"ping\"}\n";
  struct Case {
    const char* what;
    std::string bytes;
    bool close_after;
  } cases[] = {
      {"wrong secret", std::string(64, 'a') + "\n" + ping, false},
      {"secret with a byte changed", changed_last_byte(server_->secret()) + "\n" + ping, false},
      {"secret's prefix", server_->secret().substr(0, 32) + "\n" + ping, false},
      {"empty first line", "\n" + server_->secret() + "\n" + ping, false},
      {"no secret at all", "", true},
      {"an endless first line", std::string(100000, 'x'), false},
      {"a first line that never ends", server_->secret(), false},
  };
  for (auto& c : cases) {
    LoopbackClient client(server_->port());
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    if (c.close_after) client.close_sending();
    auto started = std::chrono::steady_clock::now();
    // The 3 s wait is longer than the 2 s bound below, so a slow close is told apart from none at
    // all.
    EXPECT_TRUE(client.closed_silently(3s)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.what;
  }
  EXPECT_EQ(MCP_CONNECTIONS.load(), 0u);
}

TEST_F(Server, SlowAnswersDoNotHoldUpQuickOnes) {
  MCP_WINDOW_READY.store(true);
  start();
  // The handler returns a result and an error; a null error means success.
  window_->answer_with([](const json&) -> std::optional<std::pair<json, json>> {
    std::this_thread::sleep_for(400ms);
    return std::pair{json{{"results", false}}, json(nullptr)};
  });
  auto c = authenticated();
  // One send carries the slow call, two blank lines and the ping. The ping's answer must come
  // first although its request came second.
  c->send(R"({"id":1,"method":"tools/call","params":{"name":"results_summary"}})"
          "\n  \n\t\n"
          R"({"id":2,"method":"ping"})"
          "\n");
  EXPECT_EQ(c->line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
  auto slow = json::parse(*c->line());
  EXPECT_EQ(slow["id"], 1);
  // The tool's value arrives as text: its JSON, indented by two spaces.
  EXPECT_EQ(slow["result"]["content"][0]["text"], "{\n  \"results\": false\n}");
  // The blank lines got no answer.
  EXPECT_FALSE(c->line(300ms));
}

TEST_F(Server, AnswersStillComeAfterTheClientStopsSending) {
  MCP_WINDOW_READY.store(true);
  start();
  window_->answer_with([](const json&) -> std::optional<std::pair<json, json>> {
    std::this_thread::sleep_for(300ms);
    return std::pair{json("late"), json(nullptr)};
  });
  auto c = authenticated();
  c->send(R"({"id":"x","method":"tools/call","params":{"name":"results_summary"}})" "\n");
  // Shuts down only the sending half. The server sees the end of input while the call still has
  // about 300 ms to run, and must keep the connection until the answer is written.
  c->close_sending();
  auto answer = c->line();
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(*answer)["result"]["content"][0]["text"], "\"late\"");
}

// Lines no client should send: each is answered as unreadable, and the
// connection (and the application) goes on answering.
TEST_F(Server, HostileRequestLinesAreAnsweredAsUnreadable) {
  start();
  auto c = authenticated();
  // 200000 nested arrays would exhaust the stack of a parser that recursed without a limit. The
  // other line's 1e400 is beyond the range of a double, about 1.8e308.
  const std::string deep = R"({"id":1,"method":"tools/call","params":{"name":"get_results","arguments":)" +
                           std::string(200000, '[') + std::string(200000, ']') + "}}";
  for (const std::string& line : {deep, std::string(R"({"id":1e400,"method":"ping"})")}) {
    c->send(line + "\n");
    auto answer = c->line(10s);
    ASSERT_TRUE(answer) << line.substr(0, 40);
    json reply = json::parse(*answer);
    EXPECT_EQ(reply["error"]["code"], -32700) << *answer;
    // The id is null although both lines contain one, since a line that can't be parsed has no
    // usable id.
    EXPECT_TRUE(reply["id"].is_null()) << *answer;
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("Parse error: ", 0), 0u) << *answer;
  }
  c->send(R"({"id":2,"method":"ping"})" "\n");
  EXPECT_EQ(c->line(), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Server, ConnectionsAreCountedAndAnnounced) {
  start();
  auto counts = [this] {
    std::vector<std::uint64_t> out;
    for (auto& e : window_->events())
      if (e.name == "mcp-connections") out.push_back(e.payload.get<std::uint64_t>());
    return out;
  };
  {
    auto first = authenticated();
    // The round trip proves that the server has counted this connection before the next one opens,
    // which fixes the announced order as 1, then 2.
    EXPECT_TRUE(first->send("{\"id\":1,\"method\":\"ping\"}\n") && first->line());
    auto second = authenticated();
    EXPECT_TRUE(second->send("{\"id\":1,\"method\":\"ping\"}\n") && second->line());
    EXPECT_EQ(MCP_CONNECTIONS.load(), 2u);
    // A wrong secret meanwhile changes nothing.
    LoopbackClient stranger(server_->port());
    stranger.send("nope\n");
    EXPECT_TRUE(stranger.closed_silently());
    EXPECT_EQ(MCP_CONNECTIONS.load(), 2u);
  }
  // The server notices the closed sockets on its own threads, so the test waits for four
  // announcements: two for the connections opening and two for them closing. The stranger adds
  // none.
  EXPECT_TRUE(window_->wait_for([](auto& events) {
    std::vector<std::uint64_t> seen;
    for (auto& e : events)
      if (e.name == "mcp-connections") seen.push_back(e.payload.template get<std::uint64_t>());
    return seen.size() == 4;
  }));
  auto seen = counts();
  EXPECT_EQ(seen[0], 1u);
  EXPECT_EQ(seen[1], 2u);
  EXPECT_EQ(seen[3], 0u);
  EXPECT_EQ(MCP_CONNECTIONS.load(), 0u);
}

TEST_F(Server, InvalidUtf8EndsTheConnection) {
  start();
  auto c = authenticated();
  // The bytes ff and fe can't occur in UTF-8. The ping before them is answered and the one after
  // them is not.
  c->send("{\"id\":1,\"method\":\"ping\"}\n\xff\xfe\n{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(c->line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  EXPECT_FALSE(c->line(1s));
}

TEST(ServerEndpoint, WrittenPrivatelyAndRemovedOnlyWhenOurs) {
  TempDir dir;
  auto file = dir / "deeper" / "Orvane" / "mcp-endpoint.json";
  ServerOptions options;
  options.endpoint_file = file;
  auto [app, window] = testing::fake_app();
  {
    McpServer first(app, options);
    auto text = read_file(file);
    EXPECT_EQ(text, "{\"port\":" + std::to_string(first.port()) + ",\"token\":\"" + first.secret() + "\"}");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write the file, because it holds the secret.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(first.secret().size(), 64u);
    EXPECT_EQ(first.secret().find_first_not_of("0123456789abcdef"), std::string::npos);

    // A second start rewrites it with a new port and secret; the first one's
    // orderly end leaves the newer file alone.
    McpServer second(app, options);
    EXPECT_NE(second.secret(), first.secret());
    first.forget_endpoint();
    ASSERT_TRUE(fs::exists(file));
    // The file now carries the second server's token, which is how the first can tell that it is
    // no longer its own.
    EXPECT_EQ(read_endpoint_file(file)->token, second.secret());
    second.forget_endpoint();
    EXPECT_FALSE(fs::exists(file));
    // An empty folder shows that no temporary file was left by the writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 0);
  }
}

// A usable text is an object with an integer port that fits 16 bits (65535 does, 65536 doesn't)
// and a string token. Other members are ignored, but a repeated port or token makes the whole text
// unusable.
TEST(ServerEndpoint, Parsing) {
  struct Case {
    const char* text;
    bool usable;
    std::uint16_t port;
  } cases[] = {
      {R"({"port":4242,"token":"abc"})", true, 4242},
      {R"({"token":"abc","other":[1],"port":65535})", true, 65535},
      {R"({"port":65536,"token":"abc"})", false, 0},
      {R"({"port":-1,"token":"abc"})", false, 0},
      {R"({"port":12.5,"token":"abc"})", false, 0},
      {R"({"port":"80","token":"abc"})", false, 0},
      {R"({"port":80})", false, 0},
      {R"({"port":80,"token":1})", false, 0},
      {R"({"port":80,"port":81,"token":"abc"})", false, 0},
      {R"({"port":80,"token":"a","token":"b"})", false, 0},
      {R"([80,"abc"])", false, 0},
      {"", false, 0},
      {"{\"port\":80,", false, 0},
  };
  for (const auto& c : cases) {
    auto e = parse_endpoint(c.text);
    EXPECT_EQ(e.has_value(), c.usable) << c.text;
    if (e && c.usable) {
      EXPECT_EQ(e->port, c.port);
    }
  }
}

}  // namespace
}  // namespace orvane::mcp
