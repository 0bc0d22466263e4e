// The metadata blocks of a FLAC stream, and the splice that puts an original
// file's metadata (tags, pictures, application blocks) onto a newly encoded
// stream so a re-encoded FLAC keeps them. Files are read only as far as their
// metadata goes: their audio frames are never loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/codecs/flac/flac_stream.h"
#include "audio/container/flac_cuesheet.h"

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

// The spliced stream up to its first audio frame (the encoded frames follow
// it, from `encoded_audio_offset` in the encoded stream). Either stream may be
// given only up to its first audio frame. Same errors as the splice. With a
// position map, the original's cue sheets are moved by it.
struct FlacSplicedHead {
  std::vector<std::uint8_t> head;
  std::size_t encoded_audio_offset = 0;
};
FlacSplicedHead splice_flac_head(std::span<const std::uint8_t> original, std::span<const std::uint8_t> encoded,
                                 const FlacPositionMap& positions = {});

// The file's bytes from its start up to its first audio frame: the marker
// and every metadata block. Reads no further (a file that is not FLAC gives
// only its first bytes), so parse_flac_blocks of the result reports what it
// would on the whole file.
std::vector<std::uint8_t> read_flac_metadata_head(const FileHandle& file);

// The blocks a converted stream carries over from its source: all but
// STREAMINFO and SEEKTABLE, in their order. Throws the parse errors.
std::vector<FlacMetadataBlock> carried_flac_blocks(const std::string& path);

}  // namespace orvane::audio
