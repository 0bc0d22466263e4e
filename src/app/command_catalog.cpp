#include "app/command_catalog.h"

#include <fmt/format.h>

#include <array>

namespace orvane::app {

namespace {
constexpr CommandMode C = CommandMode::Call;
constexpr CommandMode T = CommandMode::Task;

constexpr std::array<CommandSpec, 49> kCatalog{{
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
    {"mcp_connect_status", C},
    {"mcp_connect_claude", C},
}};
}  // namespace

std::span<const CommandSpec> command_catalog() { return kCatalog; }

std::string not_available_text(std::string_view command) {
  return fmt::format("Command {} is not available yet in this build of Orvane", command);
}

std::vector<std::string> register_placeholder_commands(CommandTable& table) {
  std::vector<std::string> filled;
  for (const auto& spec : kCatalog) {
    if (table.contains(spec.name)) continue;
    std::string name(spec.name);
    filled.push_back(name);
    table.add(name, spec.mode, [name](const AppHandle&, const CommandArgs&) -> nlohmann::json {
      throw CommandError(not_available_text(name));
    });
  }
  return filled;
}

}  // namespace orvane::app
