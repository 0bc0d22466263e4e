#include "platform/heap_growth.h"

#include <cstdlib>  // names the C library (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::platform {

void grow_heaps_in_large_steps() {
#if defined(__GLIBC__)
  // glibc's largest heap of a thread other than the first.
  constexpr int kHeapBytes = 64 << 20;
  ::mallopt(M_TOP_PAD, kHeapBytes);
#endif
}

}  // namespace orvane::platform
