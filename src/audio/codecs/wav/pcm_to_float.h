// Interleaved little-endian PCM (WAV's data chunk) to planar 32-bit floats:
// unsigned 8-bit as (x - 128) / 2^7, signed 16/24/32-bit as x / 2^(bits-1),
// IEEE float copied. Uses AVX2 where the processor has it; the results are
// the same bits either way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/audio_buffer.h"

namespace orvane::audio {

// Converts `frames` interleaved frames starting at `src` (nothing past
// them is read): sample k of channel c goes to out[c][at + k].
void convert_pcm_frames(SampleFormat format, const std::uint8_t* src, std::size_t channels,
                        std::size_t frames, float* const* out, std::size_t at);

// The same without the vector unit, for tests and as the fallback.
void convert_pcm_frames_scalar(SampleFormat format, const std::uint8_t* src,
                               std::size_t channels, std::size_t frames, float* const* out,
                               std::size_t at);

}  // namespace orvane::audio
