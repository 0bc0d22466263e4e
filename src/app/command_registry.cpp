/*
 * Passes one command table by reference through the subsystems in turn, and each adds its own
 * names, modes and handlers to it. The start sequence runs this before it hands the table to the
 * window shell, so the handlers are in place when the shell starts.
 */
#include "app/command_registry.h"

#include "app/app_commands.h"
#include "app/flag_commands.h"
#include "app/record_commands.h"
#include "database/database_commands.h"
#include "mcp/soundminer/connect_commands.h"
#include "mcp/server/mcp_commands.h"
#include "playback/playback_commands.h"
#include "playback/waveform_commands.h"
#include "processing/process_records.h"
#include "search/search_command.h"
#include "search/similarity_stage.h"
#include "shell/shell_commands.h"
#include "store/store_commands.h"

namespace orvane::app {

void register_all_commands(core::CommandTable& table) {
  // Each subsystem adds one line here: register_<subsystem>_commands(table);
  register_app_commands(table);
  database::register_database_commands(table);
  search::register_search_commands(table);
  // Takes no table, so unlike its neighbours it adds no command to it.
  search::install_content_stages();
  store::register_store_commands(table);
  register_record_commands(table);
  playback::register_waveform_commands(table);
  playback::register_playback_commands(table);
  processing::register_processing_commands(table);
  register_flag_commands(table);
  mcp::register_mcp_commands(table);
  mcp::register_connect_commands(table);
  shell::register_shell_commands(table);
}

}  // namespace orvane::app
