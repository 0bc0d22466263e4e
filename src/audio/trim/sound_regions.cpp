#include "audio/trim/sound_regions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/trim/sound_scan.h"

namespace orvane::audio {

std::optional<RegionList> find_sound_regions(const PcmBlock& pcm, double threshold, double pad, bool gaps,
                                             const RegionList* given) {
  if (given) return clip_regions(*given, pcm.frames);
  return scan_sound_regions(pcm, threshold, pad, gaps);
}

std::uint64_t shortest_channel(const std::vector<std::vector<float>>& channels) {
  if (channels.empty()) return 0;
  std::uint64_t frames = UINT64_MAX;
  for (const auto& ch : channels) frames = std::min<std::uint64_t>(frames, ch.size());
  return frames;
}

std::optional<RegionList> find_planar_sound_regions(const std::vector<std::vector<float>>& channels,
                                                    std::uint64_t frames, std::uint32_t rate, double threshold,
                                                    double pad, bool gaps) {
  SilenceTracker tracker(rate, pad, gaps);
  for (std::uint64_t i = 0; i < frames; ++i) {
    bool sound = false;
    for (const auto& ch : channels)
      if (std::fabs(double(ch[i])) > threshold) {
        sound = true;
        break;
      }
    tracker.push_frame(sound);
  }
  return std::move(tracker).finish();
}

namespace {

// The gain ramps of one region: fade-in over its first f frames unless it
// starts the file, fade-out over its last f frames unless it ends the file.
struct RegionFade {
  std::uint64_t length = 0;
  std::uint64_t f = 0;
  bool fade_in = false;
  bool fade_out = false;

  RegionFade(const RegionList& regions, std::size_t r, std::uint64_t fade, std::uint64_t total) {
    const Region& reg = regions[r];
    length = reg.end - reg.start;
    f = std::min(fade, length / 2);
    fade_in = f > 0 && !(r == 0 && reg.start == 0);
    fade_out = f > 0 && !(r + 1 == regions.size() && reg.end >= total);
  }
  double gain(std::uint64_t i) const {
    double g = 1.0;
    if (fade_in && i < f) g = double(i) / double(f);
    if (fade_out && i >= length - f) g *= double(length - 1 - i) / double(f);
    return g;
  }
};

}  // namespace

KeptBytes kept_region_parts(const PcmBlock& pcm, double pad, const RegionList& regions) {
  KeptBytes out;
  const std::uint64_t fade = fade_frames(pad, pcm.sample_rate);
  const std::size_t width = pcm.layout.width();
  const std::size_t fs = pcm.frame_size;
  const std::uint8_t* base = pcm.bytes.data();

  auto faded = [&](const RegionFade& rf, std::uint64_t region_start, std::uint64_t i0, std::uint64_t i1) {
    std::vector<std::uint8_t>& buf = out.owned.emplace_back(base + (region_start + i0) * fs,
                                                            base + (region_start + i1) * fs);
    for (std::uint64_t i = i0; i < i1; ++i) {
      const double g = rf.gain(i);
      if (g >= 1.0) continue;
      std::uint8_t* frame = buf.data() + (i - i0) * fs;
      for (std::size_t c = 0; c < pcm.channels; ++c) {
        std::uint8_t* s = frame + c * width;
        write_pcm_samples(pcm.layout, s, read_pcm_samples(pcm.layout, s) * g);
      }
    }
    out.parts.emplace_back(buf.data(), buf.size());
  };
  auto borrowed = [&](std::uint64_t from, std::uint64_t to) {
    if (to > from) out.parts.emplace_back(base + from * fs, (to - from) * fs);
  };

  for (std::size_t r = 0; r < regions.size(); ++r) {
    const Region& reg = regions[r];
    const RegionFade rf(regions, r, fade, pcm.frames);
    const std::uint64_t head = rf.fade_in ? rf.f : 0;
    const std::uint64_t tail = rf.fade_out ? rf.f : 0;
    if (head) faded(rf, reg.start, 0, head);
    borrowed(reg.start + head, reg.end - tail);
    if (tail) faded(rf, reg.start, rf.length - tail, rf.length);
    out.size += rf.length * fs;
  }
  return out;
}

std::vector<std::uint8_t> copy_kept_regions(const PcmBlock& pcm, double pad, const RegionList& regions) {
  KeptBytes kept = kept_region_parts(pcm, pad, regions);
  std::vector<std::uint8_t> out;
  out.reserve(kept.size);
  for (auto part : kept.parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void cut_planar_channels(std::vector<std::vector<float>>& channels, std::uint64_t total, std::uint32_t rate,
                         double pad, const RegionList& regions) {
  const std::uint64_t fade = fade_frames(pad, rate);
  for (auto& ch : channels) {
    std::vector<float> out;
    out.reserve(kept_frame_count(regions));
    for (std::size_t r = 0; r < regions.size(); ++r) {
      const RegionFade rf(regions, r, fade, total);
      const Region& reg = regions[r];
      for (std::uint64_t i = 0; i < rf.length; ++i) {
        const float s = ch[reg.start + i];
        const double g = rf.gain(i);
        out.push_back(g < 1.0 ? float(g * double(s)) : s);
      }
    }
    ch = std::move(out);
  }
}

}  // namespace orvane::audio
