#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "app/command_registry.h"
#include "shell/menu_click.h"
#include "mcp/server/mcp_flags.h"
#include "playback/waveform_generation.h"
#include "store/transfer_flags.h"

using namespace orvane;
using nlohmann::json;

namespace {

core::CommandReply call(const core::CommandTable& t, std::string_view name, json args = json::object(),
                  const core::AppHandle& app = core::AppHandle()) {
  core::CommandReply out = core::CommandReply::failure("no answer");
  if (!t.dispatch(app, name, std::move(args), [&](core::CommandReply r) { out = std::move(r); }))
    out = core::CommandReply::failure(core::CommandTable::not_found_text(name));
  return out;
}

struct Recorder : core::EventSink {
  std::vector<std::pair<std::string, core::EventPayload>> events;
  void emit(std::string_view e, const core::EventPayload& p) override { events.emplace_back(std::string(e), p); }
};

}  // namespace

namespace {

// Every command the window's pages call (the `invoke` calls of ui/src, the
// player's calls of the playback commands), the settings file's path the shell
// asks for, and the check of the server-connection form; with the mode each
// runs in. Those that read or write files, wait for another program or the
// audio thread run as tasks, so the window never waits for them.
struct Expected {
  std::string_view name;
  core::CommandMode mode;
};
constexpr core::CommandMode kCall = core::CommandMode::Call;
constexpr core::CommandMode kTask = core::CommandMode::Task;
constexpr Expected kCommands[] = {
    // files, folders, version and logs
    {"check_folder_exists", kCall},
    {"get_database_folder", kCall},
    {"open_database_folder", kCall},
    {"validate_recent_db_paths", kCall},
    {"get_save_store_path", kCall},
    {"reveal_files", kCall},
    {"get_current_version", kCall},
    {"export_logs", kTask},
    {"open_log_folder", kCall},
    // the catalogue or folders searched
    {"open_db", kTask},
    {"close_db", kTask},
    {"get_db_size", kTask},
    {"get_columns", kTask},
    {"get_db_access", kTask},
    {"test_server_database", kTask},
    {"pick_search_source", kTask},
    {"check_legacy_data", kTask},
    {"find_legacy_databases", kTask},
    {"remove_legacy_data", kTask},
    // searching
    {"search", kTask},
    {"cancel_search", kTask},
    {"rerank_results", kTask},
    // the saved audio data
    {"clear_fingerprints", kTask},
    {"clear_selected_fingerprints", kTask},
    {"orvan_problem", kTask},
    {"orvan_move", kTask},
    {"orvan_info", kTask},
    {"orvan_counts", kTask},
    {"orvan_check_folder", kTask},
    {"orvan_check_file", kTask},
    {"orvan_pending_updates", kTask},
    {"orvan_export", kTask},
    {"orvan_import", kTask},
    {"orvan_forget_missing", kTask},
    {"orvan_finish_forget", kTask},
    {"orvan_cancel_transfer", kCall},
    // metadata and processing
    {"find_metadata", kTask},
    {"replace_metadata", kTask},
    {"remove_records", kTask},
    // the waveform and listening
    {"get_waveform", kTask},
    {"cancel_waveform", kCall},
    {"play_audio", kTask},
    {"stop_audio", kTask},
    {"seek_audio", kTask},
    {"playback_position", kTask},
    // the assistant
    {"soundminer_add_to_ram", kTask},
    {"mcp_window_ready", kCall},
    {"mcp_reply", kCall},
    {"mcp_results_changed", kCall},
    {"mcp_connect_status", kTask},
    {"mcp_connect_claude", kTask},
};

}  // namespace

TEST(CommandCatalog, HoldsExactlyTheCommandsThePagesCallWithTheirModes) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  std::set<std::string> want;
  for (const Expected& e : kCommands) {
    want.insert(std::string(e.name));
    ASSERT_TRUE(table.contains(e.name)) << e.name;
    EXPECT_EQ(table.mode(e.name), e.mode) << e.name;
  }
  ASSERT_EQ(want.size(), 51u);  // no name listed twice
  const auto names = table.names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
  EXPECT_EQ(names.size(), 51u);
  int tasks = 0;
  for (const auto& name : names) tasks += table.mode(name) == core::CommandMode::Task;
  EXPECT_EQ(tasks, 38);
}

// The commands that work on the open catalogue or the last search ask for the
// application's state first: without it each answers the error that names
// itself, so each name reaches its own handler, and nothing else is done.
TEST(CommandCatalog, StateCommandsReachTheirOwnHandlers) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  const core::AppHandle no_state;  // a state registry of its own, empty
  for (std::string name : {"open_db", "close_db", "get_db_size", "get_columns", "get_db_access", "check_legacy_data",
                           "find_legacy_databases", "remove_legacy_data", "search", "cancel_search",
                           "rerank_results", "find_metadata", "replace_metadata", "remove_records"}) {
    auto r = call(table, name, json::object(), no_state);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, "state not managed for field `state` on command `" + name +
                           "`. You must call `.manage()` before using this command")
        << name;
  }
}

// Commands whose answers need nothing of the machine beyond a folder made here.
TEST(CommandCatalog, CommandsAnswerWithTheirOwnWork) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);

  // The version is the project's, as the build file declares it.
  std::ifstream build_file(std::string(ORV_SOURCE_DIR) + "/CMakeLists.txt");
  std::stringstream text;
  text << build_file.rdbuf();
  std::smatch m;
  const std::string build = text.str();
  ASSERT_TRUE(std::regex_search(build, m, std::regex(R"(project\(orvane VERSION ([0-9.]+))")));
  auto version = call(table, "get_current_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, m[1].str());

  auto store = call(table, "get_save_store_path");
  ASSERT_TRUE(store.ok);
  EXPECT_TRUE(store.value.get<std::string>().ends_with("/Orvane/orvn-save-store")) << store.value;

  auto server = call(table, "test_server_database", {{"url", "mysql://user:secret@192.0.2.1:3306"}});
  EXPECT_FALSE(server.ok);
  EXPECT_EQ(server.value, "Connecting to a Soundminer server comes in a later version of Orvane.");

  const auto folder = std::filesystem::temp_directory_path() / ("orv-catalog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  EXPECT_EQ(call(table, "check_folder_exists", {{"path", folder.string()}}).value, true);
  EXPECT_EQ(call(table, "check_folder_exists", {{"path", (folder / "none").string()}}).value, false);
  std::filesystem::remove_all(folder);
}

TEST(CommandCatalog, UnknownAndMiscasedNamesAreNotFound) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  for (std::string name : {"Search", "search ", " open_db", "plugin:store|get", "nothing", ""})
    EXPECT_EQ(call(table, name).value, "Command " + name + " not found");
}

TEST(CommandCatalog, ArgumentErrorsOfRealCommands) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  EXPECT_EQ(call(table, "check_folder_exists", json::object()).value,
            "invalid args `path` for command `check_folder_exists`: command check_folder_exists missing required key path");
  EXPECT_EQ(call(table, "check_folder_exists", {{"path", nullptr}}).value,
            "invalid args `path` for command `check_folder_exists`: invalid type: null, expected a string");
  EXPECT_EQ(call(table, "reveal_files", {{"paths", "a"}}).value.get<std::string>().rfind(
                "invalid args `paths` for command `reveal_files`: invalid type: string \"a\"", 0),
            0u);
  EXPECT_EQ(call(table, "validate_recent_db_paths", json::array()).value,
            "invalid args `paths` for command `validate_recent_db_paths`: command validate_recent_db_paths missing required key paths");
}

TEST(CommandCatalog, FlagCommands) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  auto before = playback::WAVEFORM_GENERATION.load();
  EXPECT_EQ(call(table, "cancel_waveform").value, nullptr);
  EXPECT_EQ(call(table, "cancel_waveform", {{"ignored", 1}}).value, nullptr);
  EXPECT_EQ(playback::WAVEFORM_GENERATION.load(), before + 2);
  for (int i = 0; i < 2; ++i) {
    auto r = call(table, "mcp_window_ready");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_TRUE(mcp::MCP_WINDOW_READY.load());
  }
  // The request reaches the flag that the store's transfers read.
  store::TRANSFER_CANCEL.store(false);
  EXPECT_EQ(call(table, "orvan_cancel_transfer").value, nullptr);
  EXPECT_TRUE(store::TRANSFER_CANCEL.load());
  store::TRANSFER_CANCEL.store(false);
}

TEST(CommandCatalog, MenuClicksBecomeEvents) {
  auto rec = std::make_shared<Recorder>();
  core::AppHandle app(rec, nullptr);
  shell::forward_menu_click(app, "recent:sqlite:///a b.sqlite");
  shell::forward_menu_click(app, "open");
  ASSERT_EQ(rec->events.size(), 2u);
  EXPECT_EQ(rec->events[0].first, "menu-click");
  EXPECT_EQ(rec->events[0].second, core::EventPayload("recent:sqlite:///a b.sqlite"));
  EXPECT_EQ(rec->events[1].second, core::EventPayload("open"));
}
