// One PCM sample between its stored bytes and a 64-bit float, for every
// layout the chunk-level conversions meet (WAV and AIFF, integer of 1 to 8
// bytes, unsigned 8-bit, IEEE single and double, either byte order), and
// the 80-bit extended sample rate of an AIFF "COMM" chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

double read_extended_rate(std::span<const std::uint8_t, 10> bytes);

}  // namespace orvane::audio
