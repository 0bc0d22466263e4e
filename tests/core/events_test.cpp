/*
 * Emits events through an AppHandle into a sink that keeps only the last one, to check the JSON
 * text that a listener would receive.
 */
#include "core/events.h"

#include <gtest/gtest.h>

using namespace orvane::core;

namespace {
struct LastEvent final : EventSink {
  void emit(std::string_view event, const EventPayload& payload) override {
    name = event;
    text = payload.dump();
  }
  std::string name, text;
};
}  // namespace

TEST(Events, PayloadsKeepTheirKeyOrderAndPlainJsonStillConverts) {
  auto sink = std::make_shared<LastEvent>();
  AppHandle app(sink, nullptr);
  EventPayload ordered;
  ordered["stage"] = "s";
  ordered["progress"] = 1;
  app.emit("search-status", ordered);
  EXPECT_EQ(sink->text, R"({"stage":"s","progress":1})");
  // Plain json sorts its keys, so done comes out before total although it was given second. The
  // ordered payload above keeps stage before progress.
  app.emit("orvan-transfer-progress", nlohmann::json{{"total", 2}, {"done", 1}});
  EXPECT_EQ(sink->text, R"({"done":1,"total":2})");
  app.emit("menu-click", std::string("about"));
  EXPECT_EQ(sink->name, "menu-click");
  EXPECT_EQ(sink->text, R"("about")");
}
