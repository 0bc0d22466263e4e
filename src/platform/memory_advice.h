// Hints to the kernel about large memory blocks of decoded audio, and the
// allocation of channel vectors that uses them.
#pragma once

#include <cstddef>
#include <vector>

namespace orvane::platform {

// Asks for transparent huge pages on the whole pages inside [data, data+bytes)
// when the block is large; a no-op otherwise or where unsupported.
void advise_huge_pages(void* data, std::size_t bytes);

// Sizes a channel vector to `frames` zeroed samples. A large vector gets huge
// pages and its pages are first touched by all workers at once: faulting in
// (and zeroing) a gigabyte of fresh memory costs more than converting into
// it, and a single thread would do all of it in resize().
void allocate_channel_samples(std::vector<float>& v, std::size_t frames);
// The same without the resize: room for `frames` samples, faulted in, for a
// decoder that appends to the vector.
void reserve_channel_samples(std::vector<float>& v, std::size_t frames);

}  // namespace orvane::platform
