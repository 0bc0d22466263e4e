/*
 * Checks the round trip in which ask_window() sends an "mcp-request" event to the window and
 * blocks until an answer with the same id arrives or time runs out. The fake window's handler
 * plays the page: it returns a result and an error, or nothing to stay silent. Requests in flight
 * are held in a shared table, and several tests check that it is empty again after success,
 * timeout or a failed send. A process-wide readiness flag holds requests back until the page can
 * take them.
 */
#include <gtest/gtest.h>

#include <future>

#include "mcp/server/mcp_flags.h"
#include "mcp/fake_window.h"
#include "mcp/server/window_round_trip.h"
#include "mcp/tools/keep_order_tools.h"
#include "mcp/tools/window_waits.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::fake_app;
using Reply = std::optional<std::pair<json, json>>;

class WindowRoundTrip : public ::testing::Test {
 protected:
  // One test below clears this flag, so it is set again before each test.
  void SetUp() override { MCP_WINDOW_READY.store(true); }
};

TEST_F(WindowRoundTrip, RequestsGoToTheMainWindowWithRisingIds) {
  auto [app, window] = fake_app();
  window->answer_with([](const json& e) -> Reply { return std::pair{json{{"kind", e["kind"]}}, json(nullptr)}; });
  auto a = ask_window("settings", json::object(), 2s);
  auto b = ask_window("results_summary", json{{"x", 1}}, 2s);
  EXPECT_EQ(a.value, (json{{"kind", "settings"}}));
  EXPECT_EQ(b.value, (json{{"kind", "results_summary"}}));
  auto events = window->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].name, "mcp-request");
  // These six characters show that the id is the first member of the sent text.
  EXPECT_EQ(events[0].payload.dump().substr(0, 6), "{\"id\":");
  // Compared with the previous id and not with a fixed number, since the ids may have advanced in
  // earlier tests.
  EXPECT_EQ(events[1].payload["id"].get<std::uint64_t>(), events[0].payload["id"].get<std::uint64_t>() + 1);
  EXPECT_EQ(events[1].payload["payload"], (json{{"x", 1}}));
  EXPECT_EQ(pending_window_requests(), 0u);
}

// An error decides the outcome even when a result comes with it, as in the third case. Without an
// error, a null result is a success whose value is null.
TEST_F(WindowRoundTrip, AnswersAsTheFrontEndGivesThem) {
  struct Case {
    json result, error;
    bool failed;
    json value;
    std::string text;
  } cases[] = {
      {json{{"a", 1}}, nullptr, false, json{{"a", 1}}, ""},
      {nullptr, nullptr, false, nullptr, ""},
      {json{{"a", 1}}, "Unknown request: x", true, nullptr, "Unknown request: x"},
      {"saved", nullptr, false, "saved", ""},
  };
  auto [app, window] = fake_app();
  for (const auto& c : cases) {
    window->answer_with([&](const json&) -> Reply { return std::pair{c.result, c.error}; });
    auto outcome = ask_window("settings", json::object(), 2s);
    EXPECT_EQ(outcome.failed(), c.failed);
    if (c.failed)
      EXPECT_EQ(*outcome.error, c.text);
    else
      EXPECT_EQ(outcome.value, c.value);
  }
}

TEST_F(WindowRoundTrip, ConcurrentRequestsEachGetTheirOwnAnswer) {
  auto [app, window] = fake_app();
  window->answer_with([](const json& e) -> Reply {
    // Later requests answer first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 - 20 * e["payload"]["n"].get<int>()));
    return std::pair{e["payload"]["n"], json(nullptr)};
  });
  std::vector<std::future<ToolOutcome>> asks;
  for (int n = 0; n < 8; ++n)
    asks.push_back(std::async(std::launch::async, [n] { return ask_window("get_results", json{{"n", n}}, 3s); }));
  for (int n = 0; n < 8; ++n) EXPECT_EQ(asks[n].get().value, n);
  EXPECT_EQ(pending_window_requests(), 0u);
}

TEST_F(WindowRoundTrip, TimeoutDropsTheLateAnswer) {
  auto [app, window] = fake_app();
  // Carries the request's id out of the handler so that the test can answer it after the timeout.
  // A promise takes one value, so this handler serves a single request.
  std::promise<std::uint64_t> sent;
  window->answer_with([&](const json& e) -> Reply {
    sent.set_value(e["id"].get<std::uint64_t>());
    return std::nullopt;  // the page stays silent
  });
  auto started = std::chrono::steady_clock::now();
  auto outcome = ask_window("settings", json::object(), 150ms);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(*outcome.error, "Orvane's window didn't answer in time");
  EXPECT_EQ(pending_window_requests(), 0u);
  // The late answer, and an answer for an id nobody asked, change nothing.
  deliver_window_reply(sent.get_future().get(), json{{"late", true}}, nullptr);
  // By now both ids are unknown to the table, and a reply must not create an entry for them.
  deliver_window_reply(999999, nullptr, "stray");
  EXPECT_EQ(pending_window_requests(), 0u);
}

TEST_F(WindowRoundTrip, WaitsForReadinessAndSendsOnlyThen) {
  auto [app, window] = fake_app();
  window->answer_with([](const json&) -> Reply { return std::pair{json("ok"), json(nullptr)}; });
  MCP_WINDOW_READY.store(false);
  auto ask = std::async(std::launch::async, [] { return ask_window("settings", json::object(), 2s); });
  // Gives the request time to reach its wait, so the empty event list means held back and not
  // merely not started. The flag then rises well within the 2 s limit.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(window->events().empty());
  MCP_WINDOW_READY.store(true);
  EXPECT_EQ(ask.get().value, "ok");
}

TEST_F(WindowRoundTrip, AFailedSendIsTheError) {
  auto [app, window] = fake_app();
  // With a failed send no answer can come, so the error is returned at once and the waiting entry
  // is removed.
  window->fail_sending("the window is gone");
  auto outcome = ask_window("settings", json::object(), 2s);
  ASSERT_TRUE(outcome.failed());
  EXPECT_EQ(*outcome.error, "the window is gone");
  EXPECT_EQ(pending_window_requests(), 0u);
}

TEST(WindowTimeouts, PerKind) {
  using std::chrono::seconds;
  EXPECT_EQ(window_timeout("settings"), seconds(20));
  EXPECT_EQ(window_timeout("results_summary"), seconds(20));
  EXPECT_EQ(window_timeout("open_database"), seconds(120));
  for (auto k : {"run_search", "update_results", "metadata_find", "offer_1x_cleanup"})
    EXPECT_EQ(window_timeout(k), seconds(50)) << k;
  for (auto k : {"recent_databases", "search_progress", "get_results", "set_checked", "always_safe",
                 "set_match_criteria", "metadata_prepare_replace", "open_process_window", "get_theme",
                 "set_theme", "list_shortcuts", "set_shortcuts", "quit_app"})
    EXPECT_EQ(window_timeout(k), seconds(30)) << k;
  // Both values fit 50 s less the argument, but at least 10 s: 50 - 2 = 48, while 50 - 45 = 5 is
  // raised to 10.
  EXPECT_EQ(proposal_timeout(seconds(45)), seconds(10));
  EXPECT_EQ(proposal_timeout(seconds(2)), seconds(48));
}

}  // namespace
}  // namespace orvane::mcp
