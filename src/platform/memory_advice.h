// Hints to the kernel about large memory blocks of decoded audio, and the
// allocation of channel vectors that uses them.
#pragma once

#include <cstddef>
#include <vector>

namespace orvane::platform {

// Asks for transparent huge pages on the whole pages inside [data, data+bytes)
// when the block is large; a no-op otherwise or where unsupported.
void advise_huge_pages(void* data, std::size_t bytes);

// Faults in the pages of a large fresh block [data, data+bytes) from all
// workers at once, writing a zero into each: the kernel clears every page it
// hands out, and one thread doing that for hundreds of megabytes takes far
// longer than filling them. Small blocks are left alone.
void touch_pages(void* data, std::size_t bytes);

// Gives back to the kernel, a slice at a time, the whole pages inside a
// large block [data, data+bytes) that is about to be freed and is never read
// again. Unmapping hundreds of megabytes in one call holds the process's
// address-space lock for tens of milliseconds, and every other thread that
// maps, protects or advises memory meanwhile waits for it. Small blocks are
// left alone.
void release_pages(void* data, std::size_t bytes);

// Sizes a channel vector to `frames` zeroed samples. A large vector gets huge
// pages and its pages are first touched by all workers at once: faulting in
// (and zeroing) a gigabyte of fresh memory costs more than converting into
// it, and a single thread would do all of it in resize().
void allocate_channel_samples(std::vector<float>& v, std::size_t frames);
// The same without the resize: room for `frames` samples, faulted in, for a
// decoder that appends to the vector.
void reserve_channel_samples(std::vector<float>& v, std::size_t frames);

}  // namespace orvane::platform
