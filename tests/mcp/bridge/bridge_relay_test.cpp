// The bridge relays the application's answers byte for byte however they
// arrive: several answers in one read, one answer in pieces, an answer far
// longer than a read; an answer it never gets is told as the closed message.
// After a connection ends, a listener that still takes connections under the
// same endpoint is trusted only once it answers. The application is a
// scripted loopback listener named by the endpoint file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "mcp/protocol/endpoint.h"
#include "mcp/protocol/line_reader.h"
#include "mcp/protocol/line_stream.h"
#include "mcp/proxy_process.h"
#include "support/temp_dir.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string tool_call(int id) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", "get_results"}}}}.dump();
}

std::string answer(int id, const std::string& text) {
  return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"content", {{{"text", text}, {"type", "text"}}}}, {"isError", false}}}}
      .dump();
}

// A listener on 127.0.0.1 that takes one connection and its secret.
class ScriptedApplication {
 public:
  ScriptedApplication() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    write_endpoint_file(mcp_endpoint_path(), Endpoint{ntohs(address.sin_port), "the-secret"});
  }
  ~ScriptedApplication() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }

  // Waits for the bridge to connect and send the secret.
  bool accept_bridge() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    reader_.emplace(connection_);
    return request() == "the-secret";
  }
  // Takes connections until one sends the secret and then the bridge's ping,
  // answers that ping and gives the request that follows on it (connections
  // the bridge gave up on are passed over).
  std::string checked_request() {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (!accept_bridge()) continue;
      const std::string ping = request();
      if (ping == "<none>") continue;
      EXPECT_EQ(json::parse(ping)["method"], "ping") << ping;
      // (A connection the bridge has closed may refuse it.)
      (void)send_all(connection_, json{{"id", json::parse(ping)["id"]}, {"jsonrpc", "2.0"}, {"result", json::object()}}.dump() + "\n");
      std::string line = request();
      if (line != "<none>") return line;
    }
    return "<none>";
  }
  std::string request() {
    std::string line;
    auto status = reader_->next(line, 0, std::chrono::steady_clock::now() + 20s);
    return status == LineReader::Status::Line ? line : "<none>";
  }
  void write(const std::string& bytes) { ASSERT_TRUE(send_all(connection_, bytes)); }
  void hang_up() {
    ::close(connection_);
    connection_ = -1;
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::optional<LineReader> reader_;
};

TEST(BridgeRelay, AnswersComeThroughByteForByteHoweverTheyArrive) {
  test::TempHome home;
  // Nothing may be launched: the listener below is the application.
  test::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  ScriptedApplication application;
  test::ProxyProcess bridge(test::ProxyProcess::Arguments{{"--mcp"}});
  bridge.send(tool_call(1));
  bridge.send(tool_call(2));
  ASSERT_TRUE(application.accept_bridge());
  EXPECT_EQ(application.request(), tool_call(1));
  EXPECT_EQ(application.request(), tool_call(2));

  // Two answers in one write, the second's id unknown to the bridge.
  const std::string first = answer(1, "first"), stray = answer(77, "never asked");
  application.write(first + "\n" + stray + "\n");
  EXPECT_EQ(bridge.read_line(20000), first);
  EXPECT_EQ(bridge.read_line(20000), stray);

  // One answer in three writes, ended by "\r\n".
  const std::string second = answer(2, "second");
  application.write(second.substr(0, 5));
  std::this_thread::sleep_for(50ms);
  application.write(second.substr(5, 20));
  std::this_thread::sleep_for(50ms);
  application.write(second.substr(25) + "\r\n");
  EXPECT_EQ(bridge.read_line(20000), second);

  // An answer of several megabytes, written while the bridge relays it.
  bridge.send(tool_call(3));
  EXPECT_EQ(application.request(), tool_call(3));
  std::string text;
  for (int i = 0; text.size() < 3'000'000; ++i) text += "row " + std::to_string(i) + " \xC3\xA9\n";
  const std::string third = answer(3, text);
  std::thread writing([&] { application.write(third + "\n"); });
  auto relayed = bridge.read_line(60000);
  writing.join();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->size(), third.size());
  EXPECT_TRUE(*relayed == third) << "the long answer was changed on its way";

  // The application goes away with a call outstanding: that call is told.
  bridge.send(tool_call(4));
  EXPECT_EQ(application.request(), tool_call(4));
  application.hang_up();
  auto closed = bridge.read_line(20000);
  ASSERT_TRUE(closed);
  json reply = json::parse(*closed);
  EXPECT_EQ(reply["id"], 4);
  EXPECT_EQ(reply["result"]["isError"], true);
  EXPECT_EQ(reply["result"]["content"][0]["text"], "Orvane was closed before it answered. Any tool opens it again.");

  // The bridge goes on answering by itself.
  bridge.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(bridge.read_line(20000), R"({"id":"p","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

TEST(BridgeRelay, AListenerLeftBehindIsTrustedOnlyOnceItAnswers) {
  test::TempHome home;
  test::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  ScriptedApplication application;
  test::ProxyProcess bridge(test::ProxyProcess::Arguments{{"--mcp"}});
  bridge.send(tool_call(1));
  ASSERT_TRUE(application.accept_bridge());
  EXPECT_EQ(application.request(), tool_call(1));
  application.write(answer(1, "first") + "\n");
  EXPECT_EQ(bridge.read_line(20000), answer(1, "first"));

  // The application goes away, but its listener lingers and takes new
  // connections without reading them (as one does while its process ends):
  // quitting is answered by the bridge itself, as with no application.
  application.hang_up();
  bridge.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quit_app"}})");
  auto quit = bridge.read_line(30000);
  ASSERT_TRUE(quit);
  json reply = json::parse(*quit);
  EXPECT_EQ(reply["id"], 2);
  EXPECT_EQ(reply["result"]["isError"], false) << *quit;
  EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>()),
            (json{{"note", "Orvane wasn't running."}, {"quit", true}}));

  // A listener under that endpoint that answers is the application again.
  std::string forwarded;
  std::thread accepting([&] { forwarded = application.checked_request(); });
  bridge.send(tool_call(3));
  accepting.join();
  EXPECT_EQ(forwarded, tool_call(3));
  application.write(answer(3, "third") + "\n");
  EXPECT_EQ(bridge.read_line(20000), answer(3, "third"));
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace
}  // namespace orvane::mcp
