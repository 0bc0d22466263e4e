/*
 * Finds the frames to keep and rebuilds the audio from them, along two paths. Interleaved PCM is
 * scanned, or a given list clipped, and then cut into byte slices that can be joined into one
 * block; planar floats go through the tracker in runs and are cut in place. Both cuts take their
 * ramps from RegionFade, and both expect regions that lie within the audio, as the searches return
 * them for the same frames.
 */
#include "audio/trim/sound_regions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/trim/region_fade.h"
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

// Flags are gathered one channel at a time over a block, then equal neighbours are pushed as one
// run. A run crossing a block edge arrives in two pushes, with a gap of 0 between them.
void push_planar_frames(SilenceTracker& tracker, const float* const* channels, std::size_t channel_count,
                        std::size_t count, double threshold) {
  constexpr std::size_t kBlock = 4096;
  std::uint8_t loud[kBlock];
  for (std::size_t at = 0; at < count; at += kBlock) {
    const std::size_t n = std::min(kBlock, count - at);
    std::fill_n(loud, n, std::uint8_t(0));
    for (std::size_t c = 0; c < channel_count; ++c) {
      const float* ch = channels[c] + at;
      // A NaN sample fails the comparison and so counts as silent.
      for (std::size_t i = 0; i < n; ++i) loud[i] |= std::uint8_t(std::fabs(double(ch[i])) > threshold);
    }
    std::size_t i = 0;
    while (i < n) {
      std::size_t j = i + 1;
      while (j < n && loud[j] == loud[i]) ++j;
      tracker.push_run(loud[i] != 0, j - i);
      i = j;
    }
  }
}

// `frames` must not exceed any channel's length; shortest_channel gives the largest value that
// fits.
std::optional<RegionList> find_planar_sound_regions(const std::vector<std::vector<float>>& channels,
                                                    std::uint64_t frames, std::uint32_t rate, double threshold,
                                                    double pad, bool gaps) {
  SilenceTracker tracker(rate, pad, gaps);
  std::vector<const float*> ptrs;
  for (const auto& ch : channels) ptrs.push_back(ch.data());
  push_planar_frames(tracker, ptrs.data(), ptrs.size(), std::size_t(frames), threshold);
  return std::move(tracker).finish();
}

KeptBytes kept_region_parts(const PcmBlock& pcm, double pad, const RegionList& regions) {
  KeptBytes out;
  const std::uint64_t fade = fade_frames(pad, pcm.sample_rate);
  const std::size_t width = pcm.layout.width();
  const std::size_t fs = pcm.frame_size;
  const std::uint8_t* base = pcm.bytes.data();

  auto faded = [&](const RegionFade& rf, std::uint64_t region_start, std::uint64_t i0, std::uint64_t i1) {
    // The parts point into these buffers: a deque does not move its elements on emplace_back, and
    // no buffer is resized after it is filled. A copied KeptBytes would still point into the
    // buffers of its source.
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
    // Each ramp is at most half the region, so head and tail cannot overlap. A region of 1000
    // frames with ramps of 240 gives 240 owned, 520 borrowed and 240 owned frames.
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

// `total` must be the frame count the regions were found over, because it decides whether the last
// region reaches the end of the file and skips its fade-out. Channels of unequal length come out
// equally long.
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
        out.push_back(rf.apply(i, ch[reg.start + i]));
      }
    }
    ch = std::move(out);
  }
}

}  // namespace orvane::audio
