// Planar channels of 64-bit floats converted from one sample rate to another
// by the FFT resampler, each output channel exactly
// (frames * to + from / 2) / from frames long, where frames is the length of
// the shortest input channel, and aligned with the input (output frame i is
// input time i / to seconds).
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::audio {

// No channels, or an empty channel: one empty vector per input channel.
// Throws AudioError "Can't resample {} → {} Hz: {}" (a rate of 0).
std::vector<std::vector<double>> resample_channels(const std::vector<std::vector<double>>& channels,
                                                   std::uint32_t from, std::uint32_t to);

}  // namespace orvane::audio
