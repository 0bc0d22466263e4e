#include "shell/background_release.h"

#include <tbb/task_arena.h>

namespace orvane::shell {

void release_in_background(std::shared_ptr<const std::string> text) {
  if (!text) return;
  try {
    // The task holds the text; the worker that runs it destroys the task.
    tbb::this_task_arena::enqueue([text = std::move(text)] {});
  } catch (...) {
    // Not handed over: `text` goes with this frame.
  }
}

}  // namespace orvane::shell
