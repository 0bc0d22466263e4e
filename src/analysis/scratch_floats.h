// Working buffers of floats whose storage outlives them on the thread that
// drops them: the next buffer made on that thread starts with it. A content
// scan makes and drops the same buffers for every file it reads; reusing
// their storage keeps the allocator from handing the pages back to the
// system after each file and faulting them in again for the next one.
#pragma once

#include <vector>

namespace orvane::analysis {

class ScratchFloats : public std::vector<float> {
 public:
  // Empty, with the capacity of a buffer dropped earlier on this thread.
  ScratchFloats();
  ~ScratchFloats();
  ScratchFloats(ScratchFloats&& other) noexcept : std::vector<float>(std::move(other)) {}
  ScratchFloats& operator=(ScratchFloats&& other) noexcept {
    swap(other);
    return *this;
  }
  ScratchFloats(const ScratchFloats&) = delete;
  ScratchFloats& operator=(const ScratchFloats&) = delete;
};

}  // namespace orvane::analysis
