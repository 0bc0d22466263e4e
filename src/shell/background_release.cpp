#include "shell/background_release.h"

#include <tbb/task_arena.h>

#include "platform/memory_advice.h"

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

void let_go_of_answer_text(std::shared_ptr<const std::string> text) {
  // Nothing reads it again: its last holder is here.
  if (text && text.use_count() == 1) platform::release_pages(const_cast<char*>(text->data()), text->capacity());
}

}  // namespace orvane::shell
