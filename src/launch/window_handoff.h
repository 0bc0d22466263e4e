// The command-line program's window role: it replaces itself with the window
// program beside it (same process, same arguments, same environment), so the
// window's libraries are loaded only by a process that shows the window.
#pragma once

namespace orvane::launch {

// Runs the window program in place of this process with the recorded
// arguments. Returns only when that fails: the reason goes to standard error
// and the answer is status 2 (a build without its window program lacks the
// window mode).
int hand_over_to_window_program();

}  // namespace orvane::launch
