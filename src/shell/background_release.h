// Letting go of large buffers without holding up the window: freeing one
// hands its memory back to the system, and while the system takes it back
// every other thread's page faults and memory calls wait, so the window would
// stop drawing for as long as that takes. They are freed away from the
// window's thread, and the largest a slice at a time.
#pragma once

#include <memory>
#include <string>

namespace orvane::shell {

// Drops `text` on a worker of the data-parallel pool (here, when no work can
// be handed over). The text is kept alive until then.
void release_in_background(std::shared_ptr<const std::string> text);

// Lets go of an answer's text once its pieces are packed: a large text held
// nowhere else gives its pages back a slice at a time before it is freed.
void let_go_of_answer_text(std::shared_ptr<const std::string> text);

}  // namespace orvane::shell
