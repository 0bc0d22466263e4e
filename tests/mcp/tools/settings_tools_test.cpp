/*
 * Calls the tools by name through call_tool, as a client would, against an application whose
 * window is a fake. Each test first gets a ready flag, a fake app and a scripted window from the
 * fixture; the window's reply supplies the match criteria, keep order and tags. The database name,
 * its columns and the last search come from the shared application state, which only one test
 * creates and hands to the app. The remaining tests cover replies and errors passed on from the
 * window and how names are matched.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mcp/server/mcp_flags.h"
#include "database/app_state.h"
#include "mcp/fake_window.h"
#include "mcp/tools/tool_dispatch.h"
#include "search/outcome.h"
#include "support/temp_dir.h"

namespace orvane::mcp {
namespace {

using nlohmann::json;
using Reply = std::optional<std::pair<json, json>>;
using test::TempDir;
namespace fs = std::filesystem;

// The window's keys are not all the tool's keys: get_settings gives preservation_order back as
// keep_order and tags as audiosuite_tags. The key "extra" is there to show that unknown keys are
// dropped.
const json kWindowSettings = json::parse(R"({
  "match_criteria": ["Filename", "Channels"], "ignore_filetype": false,
  "preservation_order": [{"column": "SampleRate", "operator": "Largest", "variable": ""}],
  "tags": ["-PiSh_"], "extra": 1})");

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, not the
// test that called it. The columns are deliberately not declared in alphabetical order.
void make_catalogue(const fs::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE justinmetadata (RecID INTEGER, Filename TEXT, Pathname TEXT, Library TEXT);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

class SettingsTools : public ::testing::Test {
 protected:
  void SetUp() override {
    MCP_WINDOW_READY.store(true);
    auto [app, window] = testing::fake_app();
    app_ = app;
    window_ = window;
    // A reply is a pair of value and error. A null error means success, so the text in the second
    // place is what makes a tool fail.
    window_->answer_with([](const json& e) -> Reply {
      if (e["kind"] == "settings") return std::pair{kWindowSettings, json(nullptr)};
      return std::pair{json{{"results", false}, {"note", "none"}}, json(nullptr)};
    });
  }
  core::AppHandle app_;
  std::shared_ptr<testing::FakeWindow> window_;
};

// No state is handed to the app here, so the database fields come back null or empty while the
// window's settings still arrive and the call succeeds.
TEST_F(SettingsTools, NothingOpen) {
  auto outcome = call_tool("get_settings", json::object());
  ASSERT_FALSE(outcome.failed()) << *outcome.error;
  const auto& v = outcome.value;
  EXPECT_EQ(v["database"], nullptr);
  EXPECT_EQ(v["database_columns"], json::array());
  EXPECT_EQ(v["last_search"], nullptr);
  EXPECT_EQ(v["match_criteria"], kWindowSettings["match_criteria"]);
  EXPECT_EQ(v["ignore_filetype"], false);
  EXPECT_EQ(v["keep_order"], kWindowSettings["preservation_order"]);
  EXPECT_EQ(v["audiosuite_tags"], kWindowSettings["tags"]);
  EXPECT_FALSE(v.contains("extra"));
  EXPECT_EQ(v["operators"].size(), 10u);
  EXPECT_EQ(v["operators"]["IsNot"], "Prefer copies whose value isn't the text");
  EXPECT_TRUE(v["always_first"].get<std::string>().starts_with("Before the Keep Order: a copy flagged"));
  EXPECT_TRUE(v["note"].get<std::string>().starts_with("Pathname is the folder path in Soundminer;"));
}

TEST_F(SettingsTools, OpenDatabaseAndLastSearch) {
  TempDir dir;
  auto path = dir / "Field Recordings.sqlite";
  make_catalogue(path);
  auto state = std::make_shared<database::SharedAppState>();
  {
    // The guard lives in its own block so that the lock is released before get_settings runs and
    // needs the same state.
    auto guard = state->lock();
    guard->db.open("sqlite://" + path.string(), false);
    auto last = std::make_shared<search::LastSearch>();
    search::DuplicatesOutcome outcome;
    // Three empty groups are enough, since only their number is reported. from_database set to
    // true comes back as folder_search false.
    outcome.groups.resize(3);
    last->outcome = outcome;
    last->from_database = true;
    guard->last_search = last;
  }
  app_.state().manage(state);
  auto v = call_tool("get_settings", json::object()).value;
  // The database is named by its file name without the extension, spaces kept.
  EXPECT_EQ(v["database"], "Field Recordings");
  // The columns are sorted by name: RecID is declared first in the table but listed last.
  EXPECT_EQ(v["database_columns"], json::parse(R"(["Filename","Library","Pathname","RecID"])"));
  EXPECT_EQ(v["last_search"], json::parse(R"({"duplicate_groups":3,"folder_search":false,"type":"Duplicates"})"));
}

TEST_F(SettingsTools, WindowAnswersAndFailuresPassThrough) {
  // Arguments that are an array instead of an object do not stop this tool; the window's answer is
  // returned unchanged.
  EXPECT_EQ(call_tool("results_summary", json::array()).value, json::parse(R"({"note":"none","results":false})"));
  window_->answer_with([](const json&) -> Reply { return std::pair{json(nullptr), json("Unknown request: settings")}; });
  auto failed = call_tool("get_settings", json::object());
  ASSERT_TRUE(failed.failed());
  EXPECT_EQ(*failed.error, "Unknown request: settings");
}

TEST_F(SettingsTools, DispatchOfUnknownNames) {
  // Names must match exactly, case included, and the refused name is repeated as given; an empty
  // one leaves the message ending in a space.
  EXPECT_EQ(*call_tool("", json::object()).error, "No tool named ");
  EXPECT_EQ(*call_tool("get_setting", json::object()).error, "No tool named get_setting");
  EXPECT_EQ(*call_tool("GET_SETTINGS", json::object()).error, "No tool named GET_SETTINGS");
  // Every tool of the catalogue is one of ours.
  for (auto name : {"library_profile", "duplicate_differences", "preview_keep_order", "get_groups",
                    "propose_keep_order", "open_app", "get_theme", "compare_databases"}) {
    auto outcome = call_tool(name, json::object());
    // Without a state some of these may well fail, so failure is allowed as long as it isn't the
    // error for an unknown name.
    if (outcome.failed()) {
      EXPECT_EQ(outcome.error->find("No tool named"), std::string::npos) << name;
    }
  }
  // A topic that isn't text gets the same kind of hint as a note, not an error.
  auto help = call_tool("help", json{{"topic", 5}});
  EXPECT_EQ(help.value["note"], "Ask for a topic to read a section.");
}

}  // namespace
}  // namespace orvane::mcp
