// Marker and loop positions of container chunks moved with the audio when a
// trim cuts frames out: WAV "cue " points and "smpl" loops, AIFF "MARK"
// markers. Each function returns the changed copy of the chunk body; a body
// that is too short for what it declares is changed only as far as it goes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

std::vector<std::uint8_t> shift_wav_cue(std::span<const std::uint8_t> body, const RegionList& regions);
std::vector<std::uint8_t> shift_wav_smpl(std::span<const std::uint8_t> body, const RegionList& regions);
std::vector<std::uint8_t> shift_aiff_mark(std::span<const std::uint8_t> body, const RegionList& regions);

}  // namespace orvane::audio
