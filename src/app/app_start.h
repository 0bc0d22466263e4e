// The start of the window application: carries old files over and removes
// stale scratch files, installs the crash hook and the log, builds the command
// table, and hands the main thread to the window shell.
#pragma once

namespace orvane::app {

// Runs the window application; answers the process exit status when it quits.
int run();

}  // namespace orvane::app
