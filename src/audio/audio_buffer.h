// Decoded audio as every codec produces and consumes it: planar 32-bit float
// channels at full scale +-1.0, with the sample format the file had or is to get.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane::audio {

enum class SampleFormat : std::uint8_t { Int8 = 0, Int16 = 1, Int24 = 2, Int32 = 3, Float32 = 4 };

constexpr std::uint16_t bits_per_sample(SampleFormat f) {
  constexpr std::uint16_t bits[] = {8, 16, 24, 32, 32};
  return bits[static_cast<std::uint8_t>(f)];
}
// The WAV "fmt " format tag: 1 integer PCM, 3 IEEE float.
constexpr std::uint16_t wav_format_tag(SampleFormat f) {
  return f == SampleFormat::Float32 ? 3 : 1;
}
constexpr bool is_float(SampleFormat f) { return f == SampleFormat::Float32; }

struct AudioBuffer {
  // One vector per channel; all of the same length (the frame count).
  std::vector<std::vector<float>> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::Int16;

  // Encoders take the first channel's length as the frame count.
  std::size_t frames() const { return samples.empty() ? 0 : samples.front().size(); }
};

}  // namespace orvane::audio
