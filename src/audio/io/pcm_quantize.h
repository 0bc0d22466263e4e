// Whole blocks of float samples turned into integers of a bit depth, the way
// the encoders and the checksums of decoded audio need them, in loops the
// compiler vectorises. Each value equals what quantize_sample gives for the
// format of that depth.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::audio {

// dst[i] = src[i] x 2^(bits-1), rounded half away from zero, clamped to
// -2^(bits-1) .. 2^(bits-1)-1, NaN as 0. bits is 1 to 32.
void quantize_block(const float* src, std::int32_t* dst, std::size_t n, unsigned bits);

// The same into every `stride`-th slot of dst (one channel of interleaved
// samples).
void quantize_strided(const float* src, std::int32_t* dst, std::size_t stride, std::size_t n,
                      unsigned bits);

}  // namespace orvane::audio
