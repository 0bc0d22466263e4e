// The window shell's setup hook: writes the start of the log, opens the saved
// audio data, starts the background tasks and the audio thread, and registers
// the shared state. It never fails towards the shell: every step that can
// fail is logged and the sequence goes on.
#pragma once

#include "core/events.h"
#include "core/services.h"

namespace orvane::app {

// With the services of this build.
void setup_app(const core::AppHandle& app);
// With the given services (tests hand in their own).
void setup_app_with(const core::AppHandle& app, const core::AppServices& services);

}  // namespace orvane::app
