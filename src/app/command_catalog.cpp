#include "app/command_catalog.h"

#include <fmt/format.h>

#include <array>

namespace orvane::app {

namespace {
constexpr core::CommandMode C = core::CommandMode::Call;
constexpr core::CommandMode T = core::CommandMode::Task;

constexpr std::array<CommandSpec, 50> kCatalog{{
    // shell commands and logs
    {"check_folder_exists", C},
    {"get_database_folder", C},
    {"open_database_folder", C},
    {"validate_recent_db_paths", C},
    {"get_save_store_path", C},
    {"reveal_files", C},
    {"get_current_version", C},
    {"export_logs", T},
    {"open_log_folder", C},
    // the Soundminer source
    {"open_db", T},
    {"close_db", T},
    {"get_db_size", T},
    {"get_columns", T},
    {"get_db_access", T},
    {"test_server_database", T},
    {"pick_search_source", T},
    {"check_legacy_data", T},
    {"find_legacy_databases", T},
    {"remove_legacy_data", T},
    // search
    {"search", T},
    {"cancel_search", T},
    {"rerank_results", T},
    // saved audio data
    {"clear_fingerprints", T},
    {"clear_selected_fingerprints", T},
    {"orvan_problem", T},
    {"orvan_move", T},
    {"orvan_info", T},
    {"orvan_counts", T},
    {"orvan_check_folder", T},
    {"orvan_check_file", T},
    {"orvan_pending_updates", T},
    {"orvan_export", T},
    {"orvan_import", T},
    {"orvan_forget_missing", T},
    {"orvan_finish_forget", T},
    {"orvan_cancel_transfer", C},
    // record processing
    {"find_metadata", T},
    {"replace_metadata", T},
    {"remove_records", T},
    // waveform and playback
    {"get_waveform", T},
    {"cancel_waveform", C},
    // Playback runs as tasks: the main loop never waits for the audio thread.
    {"play_audio", T},
    {"stop_audio", T},
    {"seek_audio", T},
    {"playback_position", T},
    // assistant
    {"soundminer_add_to_ram", T},
    {"mcp_window_ready", C},
    {"mcp_reply", C},
    // They read (and one writes) another program's settings file and run
    // "ps": off the main thread, so the window never waits for them.
    {"mcp_connect_status", T},
    {"mcp_connect_claude", T},
}};
}  // namespace

std::span<const CommandSpec> command_catalog() { return kCatalog; }

namespace {
// What the user was doing when a command of this name runs, in the words of
// the window (the command's own name means nothing to them).
std::string_view action_of(std::string_view command) {
  struct Action {
    std::string_view command;
    std::string_view words;
  };
  static constexpr Action kActions[] = {
      {"find_metadata", "Metadata search"},
      {"replace_metadata", "Replace Metadata"},
      {"remove_records", "Processing records"},
      {"search", "Searching"},
      {"rerank_results", "Update Results"},
      {"get_waveform", "The waveform view"},
      {"play_audio", "Playback"},
      {"stop_audio", "Playback"},
      {"seek_audio", "Playback"},
      {"playback_position", "Playback"},
      {"soundminer_add_to_ram", "Sending files to Soundminer"},
      {"mcp_connect_status", "Connect AI Assistant"},
      {"mcp_connect_claude", "Connect AI Assistant"},
      {"mcp_window_ready", "The AI assistant"},
      {"mcp_reply", "The AI assistant"},
      {"export_logs", "Export Logs"},
      {"pick_search_source", "Choosing folders to search"},
  };
  for (const auto& a : kActions)
    if (a.command == command) return a.words;
  if (command.starts_with("orvan_") || command.find("fingerprints") != std::string_view::npos)
    return "Saved audio data";
  if (command.find("legacy") != std::string_view::npos) return "Removing Orvane 1.x data";
  return "This action";
}
}  // namespace

std::string not_available_text(std::string_view command) {
  return fmt::format("{} isn't available in this build of Orvane yet. Nothing was changed.", action_of(command));
}

std::vector<std::string> register_placeholder_commands(core::CommandTable& table) {
  std::vector<std::string> filled;
  for (const auto& spec : kCatalog) {
    if (table.contains(spec.name)) continue;
    std::string name(spec.name);
    filled.push_back(name);
    table.add(name, spec.mode, [name](const core::AppHandle&, const core::CommandArgs&) -> nlohmann::json {
      throw core::CommandError(not_available_text(name));
    });
  }
  return filled;
}

}  // namespace orvane::app
