// Where the uncompressed samples of a WAV or AIFF file lie and how a run of
// their frames becomes planar floats: what a reader needs to read any range
// of frames straight from the file, the same samples the whole-file decode
// gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "audio/audio_buffer.h"

namespace orvane::audio {

struct PcmRegion {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::Int16;
  std::uint64_t offset = 0;      // of the first frame, from the file's start
  std::uint64_t frames = 0;
  std::size_t frame_bytes = 0;   // one interleaved frame, every channel
  // Converts `frames` interleaved frames at `src` into out[c][0 .. frames).
  std::function<void(const std::uint8_t* src, std::size_t frames, float* const* out)> convert;
};

}  // namespace orvane::audio
