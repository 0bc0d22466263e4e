#include "app/app_start.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/command_registry.h"
#include "app/library_logs.h"
#include "app/log_file.h"
#include "shell/menu_click.h"
#include "app/migration.h"
#include "launch/panic_hook.h"
#include "launch/process_args.h"
#include "app/setup.h"
#include "mcp/server/server.h"
#include "platform/heap_growth.h"
#include "platform/heap_pages.h"
#include "shell/shell_entry.h"

namespace orvane::app {

int run() {
  // The launcher started this program with huge-page heaps; the programs it
  // starts in turn (the web view's processes) start without them.
  platform::keep_huge_page_heaps_to_this_program();
  // Before any other thread starts: searches make millions of records on
  // all workers at once.
  platform::grow_heaps_in_large_steps();
  // Logging does not exist yet: the texts are written by the setup sequence.
  set_migration_messages(migrate_and_clean());
  launch::install_panic_hook();
  install_file_logger();
  forward_library_logs();

  auto commands = std::make_shared<core::CommandTable>();
  register_all_commands(*commands);

  shell::ShellConfig config;
  config.setup = [](const core::AppHandle& app) { setup_app(app); };
  config.commands = commands;
  config.on_menu = shell::forward_menu_click;
  auto args = launch::collect_args();
  config.automation = std::find(args.begin(), args.end(), "--automation") != args.end();
  const char* check = std::getenv("ORV_EXIT_AFTER_START");
  config.exit_after_start = check && (std::string_view(check) == "1" || std::string_view(check) == "first-paint");
  config.exit_at_first_paint = check && std::string_view(check) == "first-paint";
  int status = shell::run_shell(std::move(config));
  // An orderly end: the assistant's endpoint no longer names a live server.
  mcp::forget_mcp_endpoint();
  return status;
}

}  // namespace orvane::app
