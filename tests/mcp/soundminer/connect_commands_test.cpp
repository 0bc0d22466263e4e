// The set-up and Soundminer commands as the front end calls them: the status
// keeps its member order on the way out, and a refusal is the call's error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/command_table.h"
#include "mcp/soundminer/connect_commands.h"
#include "mcp/soundminer/soundminer_fixture.h"

namespace orvane::test {
namespace {

// Runs the commands through a real command table on top of the Soundminer fixture, so names,
// argument checks and reply text are tested together.
class ConnectCommandsTest : public SoundminerFixture {
 protected:
  ConnectCommandsTest() { mcp::register_connect_commands(table_); }
  // The callback writes into a local by reference, so it has to run before dispatch returns; the
  // table is built with an inline task runner for that reason.
  core::CommandReply call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    core::CommandReply out;
    EXPECT_TRUE(table_.dispatch(app_, name, std::move(args), [&](core::CommandReply r) { out = std::move(r); }));
    return out;
  }
  core::CommandTable table_{core::make_inline_task_runner()};
  core::AppHandle app_;
};

TEST_F(ConnectCommandsTest, StatusAndSetUpAnswerInFieldOrder) {
  // In this raw string the backslashes are literal characters: the snippet is itself JSON carried
  // inside a JSON string, so its quotes and line breaks arrive escaped.
  const std::string snippet =
      R"({\n  \"mcpServers\": {\n    \"orvane\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n      \"command\": \"/opt/Orvane/orvane\"\n    }\n  }\n})";
  auto status = call("mcp_connect_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.body_text(), R"({"claude_installed":true,"claude_connected":false,"soundminer":false,"soundminer_shared":false,"snippet":")" +
                                    snippet + R"(","connections":0})");
  auto set_up = call("mcp_connect_claude");
  ASSERT_TRUE(set_up.ok);
  // Searching backwards from position 0 can only match at the start, so this checks the leading
  // fields and leaves the rest of the reply open.
  EXPECT_EQ(set_up.body_text().rfind(R"({"claude_installed":true,"claude_connected":true,)", 0), 0u);

  // An array parses as JSON but is no object that could take a server entry, and it gets the same
  // refusal.
  write_file(config_file(), "[]");
  auto refused = call("mcp_connect_claude");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Claude Desktop's settings file isn't valid JSON, so it was left alone. Add Orvane by hand "
                           "with the snippet below.");
}

TEST_F(ConnectCommandsTest, AddToRamNeedsItsArguments) {
  auto missing = call("soundminer_add_to_ram", {{"paths", {"/a.wav"}}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.value.get<std::string>().find("clearFirst"), std::string::npos);
  // One path over the limit of 1000. The fixture's process table is empty, so this also shows that
  // the count is checked before a running Soundminer is looked for.
  auto too_many = call("soundminer_add_to_ram", {{"paths", std::vector<std::string>(1001, "/a.wav")}, {"clearFirst", false}});
  EXPECT_FALSE(too_many.ok);
  EXPECT_EQ(too_many.value, "too_many:1000");
  // An empty path list is no shortcut to success: Soundminer still has to be running.
  auto not_running = call("soundminer_add_to_ram", {{"paths", nlohmann::json::array()}, {"clearFirst", true}});
  EXPECT_EQ(not_running.value, "not_running");
}

}  // namespace
}  // namespace orvane::test
