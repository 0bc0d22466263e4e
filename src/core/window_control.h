// The window shell's few controls that lower layers may ask for (the
// assistant brings the main window to the front and quits the application):
// set by the window shell while its event loop runs, empty otherwise.
#pragma once

#include <functional>
#include <string>

namespace orvane::core {

struct WindowControl {
  // Un-minimises, shows and focuses the window with this label, if any.
  std::function<void(const std::string& label)> present;
  // Ends the event loop; the process exits with `status`.
  std::function<void(int status)> exit;
};

void set_window_control(WindowControl control);
// A copy of the current controls (members empty without a window shell).
WindowControl window_control();

}  // namespace orvane::core
