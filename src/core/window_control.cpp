/*
 * Keeps one process-wide set of window callbacks behind a mutex; readers get a copy and call it
 * unlocked.
 */
#include "core/window_control.h"

#include <mutex>

namespace orvane::core {

namespace {
std::mutex g_mutex;
WindowControl g_control;
}  // namespace

void set_window_control(WindowControl control) {
  std::lock_guard lock(g_mutex);
  g_control = std::move(control);
}

WindowControl window_control() {
  std::lock_guard lock(g_mutex);
  return g_control;
}

}  // namespace orvane::core
