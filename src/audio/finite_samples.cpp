#include "audio/finite_samples.h"

#include <cstdint>
#include <cstring>

#include "audio/audio_error.h"

namespace orvane::audio {

bool all_finite(std::span<const float> samples) {
  // The exponent bits all set is NaN or an infinity; tested on the bits so
  // that no floating-point mode can fold the test away.
  std::uint32_t any = 0;
  for (float f : samples) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    any |= std::uint32_t((bits & 0x7F800000u) == 0x7F800000u);
  }
  return any == 0;
}

void check_finite_samples(std::span<const float> samples) {
  if (!all_finite(samples)) throw AudioError(kNonFiniteSamples);
}

void check_finite_samples(const std::vector<std::vector<float>>& channels) {
  for (const auto& c : channels) check_finite_samples(c);
}

}  // namespace orvane::audio
