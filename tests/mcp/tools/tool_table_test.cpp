// The tool table as its two readers take it: the rows with their bodies that
// the dispatcher runs, and the same rows without them that the catalogue, the
// window waits and the stdio bridge read.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "mcp/tools/mcp_fixtures.h"
#include "mcp/tools/tool_dispatch.h"
#include "mcp/tools/tool_table.h"

using namespace orvane;
using namespace orvane::mcp;
using nlohmann::json;

TEST(ToolTable, BothReadingsHoldTheSameRows) {
  const auto& described = described_tools();
  const auto& runnable = runnable_tools();
  ASSERT_EQ(described.size(), 29u);
  ASSERT_EQ(runnable.size(), described.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < described.size(); ++i) {
    const Tool& d = described[i];
    const Tool& r = runnable[i];
    EXPECT_TRUE(names.insert(d.name).second) << "twice: " << d.name;
    EXPECT_EQ(d.name, r.name);
    EXPECT_EQ(d.input_schema, r.input_schema) << d.name;
    EXPECT_EQ(d.window_wait, r.window_wait) << d.name;
    EXPECT_EQ(d.sends_arguments, r.sends_arguments) << d.name;
    EXPECT_EQ(d.on_timeout, r.on_timeout) << d.name;
    EXPECT_EQ(d.needs_state, r.needs_state) << d.name;
    EXPECT_EQ(d.in_bridge, r.in_bridge) << d.name;
    EXPECT_EQ(d.body, nullptr) << d.name;
  }
  EXPECT_EQ(find_tool(described, "get_groups"), &described[5]);
  EXPECT_EQ(find_tool(runnable, "GET_GROUPS"), nullptr);
}

TEST(ToolTable, WhatTheBridgeDoesWithEachTool) {
  // The manual is answered by the bridge itself, quitting an application that
  // isn't running needs no application, and opening it brings its window to
  // the front; every other tool goes to the application.
  const std::map<std::string_view, InBridge> special = {
      {"help", InBridge::AnswerFromManual},
      {"quit_app", InBridge::AnswerWhenNotThere},
      {"open_app", InBridge::ForwardInFront},
  };
  for (const auto& tool : described_tools()) {
    auto it = special.find(tool.name);
    EXPECT_EQ(tool.in_bridge, it == special.end() ? InBridge::Forward : it->second) << tool.name;
  }
}

TEST(ToolTable, ToolsOnTheStateWaitForIt) {
  // Before the application state exists, the tools that read the catalogue
  // and the last search refuse; the others don't need it.
  test::ScriptedWindow window;
  window.answers["search_progress"] = [](const json&) { return ToolOutcome::ok({{"running", false}}); };
  const ToolEnv env{nullptr, window.ask()};
  for (const char* name :
       {"library_profile", "duplicate_differences", "preview_keep_order", "get_groups", "propose_keep_order"}) {
    auto out = run_tool(env, name, json::object());
    ASSERT_TRUE(out.has_value()) << name;
    ASSERT_TRUE(out->failed()) << name;
    EXPECT_EQ(*out->error, "Orvane isn't ready yet") << name;
  }
  EXPECT_TRUE(window.asked.empty());
  EXPECT_EQ(run_tool(env, "search_progress", json::object())->value, json({{"running", false}}));
  EXPECT_EQ(run_tool(env, "open_app", json::object())->value, json({{"open", true}}));
  EXPECT_FALSE(run_tool(env, "no_such_tool", json::object()).has_value());
}
