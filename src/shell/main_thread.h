// Running work on the window shell's main thread (the GTK main context), where
// every GTK and WebKit call must happen. Worker threads hand replies, events
// and dialogs over through here.
#pragma once

#include <functional>

namespace orvane::shell {

// Queues `job` on the main thread, in order with earlier jobs. Returns false
// (and drops the job) when the window shell's event loop is not running.
bool post_to_main(std::function<void()> job);
// Runs `job` at once when called on the main thread, else queues it as
// post_to_main does (false, the job dropped, when the loop is not running).
bool run_on_main(std::function<void()> job);

// Marks the event loop as running or stopped (the shell itself does this).
void set_main_loop_running(bool running);
bool main_loop_running();

}  // namespace orvane::shell
