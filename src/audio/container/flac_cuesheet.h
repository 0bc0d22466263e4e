// Sample positions of a FLAC CUESHEET block moved when a conversion changes
// where the audio lies (a trim cuts frames out, a downsample changes the
// rate): every track's offset and every index point, so the cues keep
// pointing at the same sound. Index points are stored relative to their
// track; they are moved as absolute positions and stored relative again.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "audio/codecs/flac/flac_stream.h"

namespace orvane::audio {

// Where a sample position of the source lands in the converted stream; it
// must never move a later position before an earlier one.
using FlacPositionMap = std::function<std::uint64_t(std::uint64_t)>;

inline constexpr std::uint8_t kFlacCuesheetBlock = 5;

// The changed copy of a CUESHEET body. A body too short for the tracks and
// index points it declares is changed only as far as it goes.
std::vector<std::uint8_t> move_flac_cuesheet(std::span<const std::uint8_t> body, const FlacPositionMap& map);

// Every CUESHEET block of the list moved in place; other blocks untouched.
void move_flac_cuesheets(std::vector<FlacMetadataBlock>& blocks, const FlacPositionMap& map);

}  // namespace orvane::audio
