#include "app/command_catalog.h"

#include <gtest/gtest.h>

#include <set>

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

TEST(CommandCatalog, EveryCommandIsRegisteredWithItsMode) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  auto catalog = app::command_catalog();
  ASSERT_EQ(catalog.size(), 50u);
  std::set<std::string_view> names;
  int tasks = 0;
  for (const auto& spec : catalog) {
    names.insert(spec.name);
    EXPECT_TRUE(table.contains(spec.name)) << spec.name;
    EXPECT_EQ(table.mode(spec.name), spec.mode) << spec.name;
    tasks += spec.mode == core::CommandMode::Task;
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(tasks, 38);  // export_logs, the assistant set-up and the write-access check run off the main thread
  EXPECT_EQ(table.names().size(), 50u);  // nothing beyond the catalog
}

// The commands this build answers with its own handlers. A registration that
// is dropped leaves its command to a placeholder, which this catches.
constexpr std::string_view kImplemented[] = {
    "check_folder_exists", "get_database_folder", "open_database_folder", "validate_recent_db_paths",
    "get_save_store_path", "reveal_files", "get_current_version", "export_logs", "open_log_folder",
    "open_db", "close_db", "get_db_size", "get_columns", "get_db_access", "test_server_database", "pick_search_source",
    "check_legacy_data", "find_legacy_databases", "remove_legacy_data",
    "search", "cancel_search", "rerank_results",
    "clear_fingerprints", "clear_selected_fingerprints", "orvan_problem", "orvan_move", "orvan_info",
    "orvan_counts", "orvan_check_folder", "orvan_check_file", "orvan_pending_updates", "orvan_export",
    "orvan_import", "orvan_forget_missing", "orvan_finish_forget", "orvan_cancel_transfer",
    "remove_records", "find_metadata", "replace_metadata", "cancel_waveform", "mcp_window_ready", "mcp_reply",
    "get_waveform", "play_audio", "stop_audio", "seek_audio", "playback_position",
    "mcp_connect_status", "mcp_connect_claude", "soundminer_add_to_ram",
};

TEST(CommandCatalog, ImplementedCommandsHaveTheirOwnHandlers) {
  core::CommandTable table(core::make_inline_task_runner());
  auto placeholders = app::register_all_commands(table);
  std::set<std::string> left(placeholders.begin(), placeholders.end());
  std::set<std::string_view> catalog;
  for (const auto& spec : app::command_catalog()) catalog.insert(spec.name);
  for (auto name : kImplemented) {
    EXPECT_TRUE(catalog.count(name)) << name << " is not a catalog command";
    EXPECT_FALSE(left.count(std::string(name))) << name << " is answered by a placeholder";
  }
  // Each placeholder answers that its command is missing.
  for (const auto& name : left) {
    auto r = call(table, name);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, app::not_available_text(name));
  }
}

TEST(CommandCatalog, UnknownAndMiscasedNamesAreNotFound) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_all_commands(table);
  for (std::string name : {"Search", "search ", " open_db", "plugin:store|get", "nothing", ""})
    EXPECT_EQ(call(table, name).value, "Command " + name + " not found");
}

TEST(CommandCatalog, PlaceholdersSayTheCommandIsNotAvailable) {
  core::CommandTable table(core::make_inline_task_runner());
  app::register_placeholder_commands(table);
  auto r = call(table, "search", {{"enabled", json::object()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Searching isn't available in this build of Orvane yet. Nothing was changed.");
  // The user reads what they tried, never the command's own name.
  for (std::string_view name : {"find_metadata", "mcp_connect_claude", "orvan_export", "check_legacy_data", "nothing"}) {
    std::string text = app::not_available_text(name);
    EXPECT_EQ(text.find(name), std::string::npos) << text;
    EXPECT_EQ(text.find('_'), std::string::npos) << text;
  }
  EXPECT_EQ(app::not_available_text("find_metadata"),
            "Metadata search isn't available in this build of Orvane yet. Nothing was changed.");
  // A subsystem's own handler replaces the placeholder, and a later pass keeps it.
  table.add("search", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs&) { return json("real"); });
  app::register_placeholder_commands(table);
  EXPECT_EQ(call(table, "search").value, "real");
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
