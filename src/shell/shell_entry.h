// The window shell as the rest of the application sees it: a configuration
// (setup hook, command table, menu handler) and a call that runs the event
// loop until the application quits. Nothing outside src/shell knows the shell
// is GTK and WebKit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command_table.h"
#include "core/events.h"
#include "shell/reply_store.h"

namespace orvane::shell {

// The main window's smallest size: the top bar, the search sheet with its
// Search and Cancel buttons and the results footer stay usable down to it.
inline constexpr int kMainMinWidth = 980;
inline constexpr int kMainMinHeight = 620;

struct ShellConfig {
  // Called once on the main thread when the event loop starts.
  std::function<void(const core::AppHandle&)> setup;
  // The commands the pages call.
  std::shared_ptr<core::CommandTable> commands;
  // Called for every activation of a native menu item, with its identifier.
  std::function<void(const core::AppHandle&, std::string_view)> on_menu;
  // Window tests only: a script run in every page after it has loaded, with
  // the page's own rights. Empty in the application.
  std::string page_probe_script;
  // Successful answers of this size or more are fetched by the page instead
  // of travelling inside script source (benchmarks compare both ways).
  std::size_t stored_reply_threshold = kStoredReplyThreshold;
  // The folder of the module the web view loads into its page's process,
  // through which the app's pages take a large answer's pieces as shared
  // memory; empty: the folder beside this program. Without the module there
  // the pages fetch the pieces over the app's URI scheme.
  std::string page_module_folder;
  // Started by a WebDriver (`--automation`): the web context allows
  // automation, the session drives the existing main view, and a view's close
  // request (the driver's quit) closes its window.
  bool automation = false;
  // A start check: quit once the main page has finished its start-up (status
  // 0) or failed it (status 1); message boxes meanwhile take their default
  // button without being shown.
  bool exit_after_start = false;
  // With exit_after_start: quit as soon as the main page has painted its
  // first content, not at the end of its start-up (start-up timing).
  bool exit_at_first_paint = false;
};

// Runs the window application; returns the process exit status when it quits.
int run_shell(ShellConfig config);

}  // namespace orvane::shell
