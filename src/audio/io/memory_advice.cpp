/*
 * Shrinks a large block to its whole 2 MiB pages and advises the kernel on those; the result of
 * madvise is ignored.
 */
#include "audio/io/memory_advice.h"

#include <sys/mman.h>

#include <cstdint>

namespace orvane::audio {

void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  if (!data || bytes < 4 * kHuge) return;
  // Start rounds up and end down: 3 MiB to 12.5 MiB gives 4 to 12.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace orvane::audio
