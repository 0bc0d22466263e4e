/*
 * Lets the kernel back large blocks with huge pages, faults their pages in from several threads
 * and returns them slice by slice. Each step has a size threshold below which it does nothing, so
 * callers may pass blocks of any size. The vector functions reserve first, then advise, then
 * touch: the advice must come before the first write, because that write decides what kind of page
 * the kernel hands out.
 */
#include "platform/memory_advice.h"

#include <sys/mman.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>

namespace orvane::platform {

void advise_huge_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  if (!data || bytes < 4 * kHuge) return;
  // The start is rounded up and the end down to 2 MiB: a 10 MiB block at address 3 MiB is advised
  // from 4 to 12 MiB.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void touch_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t(32) << 20;
  if (!data || bytes < kWorthIt) return;
  // Volatile keeps the compiler from dropping writes that nothing reads. They overwrite a byte in
  // each page, so the block must not hold data yet.
  volatile char* p = static_cast<char*>(data);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bytes, std::size_t(2) << 20), [&](const auto& r) {
    for (std::size_t i = r.begin(); i < r.end(); i += kPage) p[i] = 0;
  });
}

void release_pages(void* data, std::size_t bytes) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kWorthIt = std::size_t(32) << 20;
  constexpr std::size_t kSlice = std::size_t(8) << 20;
  if (!data || bytes < kWorthIt) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kPage - 1);
  // The last slice is cut to what remains.
  for (auto at = begin; at < end; at += kSlice)
    ::madvise(reinterpret_cast<void*>(at), std::min<std::uintptr_t>(kSlice, end - at), MADV_DONTNEED);
}

void allocate_channel_samples(std::vector<float>& v, std::size_t frames) {
  reserve_channel_samples(v, frames);
  v.resize(frames);
}

void reserve_channel_samples(std::vector<float>& v, std::size_t frames) {
  v.reserve(frames);
  advise_huge_pages(v.data(), frames * sizeof(float));
  if (frames >= (std::size_t(8) << 20)) {
    volatile float* p = v.data();
    constexpr std::size_t kPage = 1024;  // floats in a 4 KiB page
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, frames, std::size_t(1) << 19),
                      [&](const auto& r) {
                        for (std::size_t i = r.begin(); i < r.end(); i += kPage) p[i] = 0.0f;
                      });
  }
}

}  // namespace orvane::platform
