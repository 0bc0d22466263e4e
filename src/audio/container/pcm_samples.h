// One PCM sample between its stored bytes and a 64-bit float, for every
// layout the chunk-level conversions meet (WAV and AIFF, integer of 1 to 8
// bytes, unsigned 8-bit, IEEE single and double, either byte order), and
// the 80-bit extended sample rate of an AIFF "COMM" chunk.
#pragma once

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <span>

#include "audio/audio_buffer.h"

namespace orvane::audio {

enum class PcmKind : std::uint8_t { Int = 0, F32 = 1, F64 = 2 };

struct PcmLayout {
  PcmKind kind = PcmKind::Int;
  bool little_endian = true;
  bool unsigned8 = false;  // unsigned 8-bit with 128 as zero (8-bit WAV)
  std::size_t bytes = 2;   // integer width 1..8; F32 is 4 and F64 8

  // Bytes one sample occupies.
  std::size_t width() const {
    return kind == PcmKind::F32 ? 4 : kind == PcmKind::F64 ? 8 : (unsigned8 ? 1 : bytes);
  }
};

// The caller passes at least one whole sample's bytes.
double read_pcm_samples(const PcmLayout& layout, const std::uint8_t* src);
void write_pcm_samples(const PcmLayout& layout, std::uint8_t* dst, double value);

// The integer a float sample becomes at a bit depth (1 to 32): scaled by
// 2^(bits-1) and rounded half away from zero in single precision, clamped to
// -2^(bits-1) .. 2^(bits-1)-1, NaN as 0.
inline std::int32_t quantize_to_bits(float x, unsigned bits) {
  const float scale = float(std::uint64_t(1) << (bits - 1));
  if (std::isnan(x)) return 0;
  float v = std::round(x * scale);
  if (v < -scale) v = -scale;
  if (v >= scale) return std::int32_t(std::int64_t(scale) - 1);
  return std::int32_t(v);
}

// The same in an integer format. 8-bit is signed here.
inline std::int32_t quantize_sample(float x, SampleFormat format) {
  switch (format) {
    case SampleFormat::Int8: return quantize_to_bits(x, 8);
    case SampleFormat::Int16: return quantize_to_bits(x, 16);
    case SampleFormat::Int24: return quantize_to_bits(x, 24);
    default: return quantize_to_bits(x, 32);
  }
}

// Stores one float sample in a codec's sample format, integer formats
// quantized as above (8-bit offset by 128 when unsigned8), in the given byte
// order. Returns the bytes written.
std::size_t store_sample(std::uint8_t* dst, float x, SampleFormat format, bool little_endian,
                         bool unsigned8);

double read_extended_rate(std::span<const std::uint8_t, 10> bytes);

}  // namespace orvane::audio
