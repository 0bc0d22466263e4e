// Hints to the kernel about large memory blocks of decoded audio.
#pragma once

#include <cstddef>

namespace orvane::audio {

// Asks for transparent huge pages on the whole pages inside [data, data+bytes)
// when the block is large; a no-op otherwise or where unsupported.
void advise_huge_pages(void* data, std::size_t bytes);

}  // namespace orvane::audio
