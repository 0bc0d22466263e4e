// The stdio bridge (`orvane --mcp`) in front of a server in this process:
// calls that overlap come back on their own ids, whatever order they finish in.
#include <atomic>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "mcp/server/mcp_flags.h"
#include "mcp/fake_window.h"
#include "mcp/protocol/endpoint.h"
#include "mcp/proxy_process.h"
#include "mcp/server/server.h"
#include "support/temp_dir.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string tool_call(const json& id, const std::string& tag) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "get_results"}, {"arguments", {{"tag", tag}}}}}}
      .dump();
}

TEST(Bridge, OverlappingCallsComeBackOnTheirOwnIds) {
  test::TempHome home;
  // Nothing may be launched: the server below is the application.
  test::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  MCP_WINDOW_READY.store(true);
  auto [app, window] = testing::fake_app();
  // The slow call answers only once the client has read every quick answer
  // (or after 30 s): a bridge that held the quick calls behind it fails
  // however busy the machine is, and one that does not never races a clock.
  std::atomic<int> quick_read{0};
  window->answer_with([&quick_read](const json& request) -> std::optional<std::pair<json, json>> {
    const std::string tag = request["payload"].value("tag", "");
    if (tag == "slow")
      for (auto end = std::chrono::steady_clock::now() + 30s; quick_read.load() < 20 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    return std::pair{json{{"tag", tag}}, json(nullptr)};
  });
  ServerOptions options;
  options.endpoint_file = mcp_endpoint_path();
  McpServer server(app, options);
  std::thread serving([&] { server.serve(); });

  {
    test::ProxyProcess bridge(test::ProxyProcess::Arguments{{"--mcp"}});
    // Sent all at once: a slow call, twenty quick ones with ids of every
    // kind, a ping the bridge answers itself and a notification it must not.
    std::map<std::string, std::string> expected;  // id as JSON text -> tag
    std::string burst = tool_call("s", "slow") + "\n";
    expected[json("s").dump()] = "slow";
    for (int i = 0; i < 20; ++i) {
      json id = i % 3 == 0 ? json(std::to_string(i)) : i % 3 == 1 ? json(i) : json(i + 0.5);
      burst += tool_call(id, "t" + std::to_string(i)) + "\n";
      expected[id.dump()] = "t" + std::to_string(i);
      if (i == 5) burst += R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n";
      if (i == 6) burst += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    }
    bridge.send(burst.substr(0, burst.size() - 1));

    std::vector<std::string> order;
    bool pinged = false;
    while (order.size() < expected.size()) {
      auto line = bridge.read_line(40000);
      ASSERT_TRUE(line) << "answers so far: " << order.size();
      json reply = json::parse(*line);
      if (reply["id"] == "p") {
        EXPECT_EQ(reply["result"], json::object());
        pinged = true;
        continue;
      }
      const std::string id = reply["id"].dump();
      ASSERT_TRUE(expected.count(id)) << *line;
      EXPECT_EQ(reply["result"]["isError"], false) << *line;
      EXPECT_EQ(json::parse(reply["result"]["content"][0]["text"].get<std::string>())["tag"], expected[id]) << *line;
      order.push_back(id);
      if (id != json("s").dump()) ++quick_read;
    }
    EXPECT_TRUE(pinged);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), expected.size());
    EXPECT_EQ(order.back(), json("s").dump()) << "the slow call held up the quick ones";
    EXPECT_FALSE(bridge.read_line(300)) << "the notification got an answer";
    EXPECT_EQ(bridge.close_and_wait(), 0);
  }
  server.stop();
  serving.join();
}

// Lines no client should send get the unreadable-line answer from the bridge
// itself; nothing reaches (or launches) the application, and the bridge
// goes on answering.
TEST(Bridge, HostileLinesAreAnsweredAsUnreadable) {
  test::TempHome home;
  test::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  test::ProxyProcess bridge(test::ProxyProcess::Arguments{{"--mcp"}});
  const std::string deep = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_results","arguments":)" +
                           std::string(200000, '[') + std::string(200000, ']') + "}}";
  for (const std::string& line : {deep, std::string(R"({"id":1e400,"method":"ping"})")}) {
    bridge.send(line);
    auto answer = bridge.read_line(10000);
    ASSERT_TRUE(answer) << "the bridge died on " << line.substr(0, 60);
    json reply = json::parse(*answer);
    EXPECT_EQ(reply["error"]["code"], -32700) << *answer;
    EXPECT_TRUE(reply["id"].is_null()) << *answer;
  }
  bridge.send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  auto pong = bridge.read_line(5000);
  ASSERT_TRUE(pong);
  EXPECT_EQ(json::parse(*pong)["result"], json::object());
  EXPECT_EQ(bridge.close_and_wait(), 0);
}

}  // namespace
}  // namespace orvane::mcp
