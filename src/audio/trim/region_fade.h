// The gain ramps the silence trim puts on each kept region: a fade-in over
// its first frames and a fade-out over its last ones, except where the region
// starts or ends the file itself. Shared by every cut (PCM bytes, decoded
// channels, streamed FLAC) so they all fade alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

struct RegionFade {
  std::uint64_t length = 0;  // frames in the region
  std::uint64_t f = 0;       // frames of each ramp
  bool fade_in = false;
  bool fade_out = false;

  // Region r of the list, ramps of `fade` frames (at most half the region),
  // in a file of `total` frames.
  RegionFade(const RegionList& regions, std::size_t r, std::uint64_t fade, std::uint64_t total) {
    const Region& reg = regions[r];
    length = reg.end - reg.start;
    f = std::min(fade, length / 2);
    fade_in = f > 0 && !(r == 0 && reg.start == 0);
    fade_out = f > 0 && !(r + 1 == regions.size() && reg.end >= total);
  }
  // The gain of the region's frame i (1 outside the ramps).
  double gain(std::uint64_t i) const {
    double g = 1.0;
    if (fade_in && i < f) g = double(i) / double(f);
    if (fade_out && i >= length - f) g *= double(length - 1 - i) / double(f);
    return g;
  }
  // A decoded sample of frame i with its gain applied.
  float apply(std::uint64_t i, float s) const {
    const double g = gain(i);
    return g < 1.0 ? float(g * double(s)) : s;
  }
};

}  // namespace orvane::audio
