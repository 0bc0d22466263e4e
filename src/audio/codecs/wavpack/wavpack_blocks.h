// WavPack blocks as the library writes them, placed after the fact: a stream
// packed on its own from some frame of a longer one has its blocks moved to
// that frame, with their checksums made again, so streams packed side by
// side join into one file.
#pragma once

#include <cstdint>
#include <span>

namespace orvane::audio {

// Adds `offset` frames to the index of every block in `stream` (whole
// blocks, nothing else) and remakes each block's checksum. False when the
// bytes are not such blocks or a block fails the library's own check after.
bool shift_wavpack_blocks(std::span<std::uint8_t> stream, std::uint64_t offset);

}  // namespace orvane::audio
