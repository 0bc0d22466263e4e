// The metadata blocks of a FLAC stream, and the splice that puts an original
// file's metadata (tags, pictures, application blocks) onto a newly encoded
// stream so a re-encoded FLAC keeps them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/codecs/flac/flac_stream.h"

namespace orvane::audio {

class FileHandle;

struct FlacBlock {
  std::uint8_t block_type;  // 0 STREAMINFO ... 6 PICTURE
  std::span<const std::uint8_t> data;
};

struct FlacBlocks {
  std::vector<FlacBlock> blocks;
  std::size_t audio_offset = 0;  // the first audio frame
};

// Throws "Not a FLAC file" or "Truncated FLAC metadata".
FlacBlocks parse_flac_blocks(std::span<const std::uint8_t> bytes);
// The encoded stream's STREAMINFO and SEEKTABLEs, the original's other blocks,
// then the encoded frames. Throws the parse errors (the original's first) or
// "Encoded FLAC has no STREAMINFO".
std::vector<std::uint8_t> splice_flac_metadata(std::span<const std::uint8_t> original,
                                               std::span<const std::uint8_t> encoded);

// The metadata blocks a re-encoded stream of the file carries over: all but
// STREAMINFO and SEEKTABLE, in their order. Only the metadata is read.
std::vector<FlacMetadataBlock> carried_flac_blocks(const FileHandle& file);

}  // namespace orvane::audio
