// Letting go of large buffers away from the window's thread: freeing one can
// hand its memory back to the system, and while the system takes it back
// every other thread's page faults wait, so the window would stop drawing
// for as long as a worker that is filling memory keeps it waiting.
#pragma once

#include <memory>
#include <string>

namespace orvane::shell {

// Drops `text` on a worker of the data-parallel pool (here, when no work can
// be handed over). The text is kept alive until then.
void release_in_background(std::shared_ptr<const std::string> text);

}  // namespace orvane::shell
