#include "audio/trim/sound_regions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/io/mapped_file.h"

namespace orvane::audio {

namespace {

// The signed integer in n bytes (n <= 4) of the given byte order.
template <std::size_t N, bool LE>
inline std::int64_t read_int(const std::uint8_t* p) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < N; ++i) u |= std::uint32_t(p[LE ? i : N - 1 - i]) << (8 * i);
  constexpr std::uint32_t sign = std::uint32_t(1) << (8 * N - 1);
  if constexpr (N == 4) return std::int64_t(std::int32_t(u));
  return std::int64_t(u ^ sign) - std::int64_t(sign);
}

// Drops the mapped pages before `upto` that the search has read.
void release_read(const PcmBlock& pcm, const std::uint8_t* upto, std::size_t& released) {
  const std::uint8_t* base = pcm.mapping->bytes().data();
  const std::size_t from = std::size_t(pcm.bytes.data() - base) + released;
  const std::size_t to = std::size_t(upto - base);
  if (to > from) pcm.mapping->release(from, to - from);
  pcm.mapping->will_read(to, to - from);  // the next stretch, read ahead
  released = std::size_t(upto - pcm.bytes.data());
}

template <class Loud>
std::optional<RegionList> track(const PcmBlock& pcm, std::size_t width, double pad, bool gaps, Loud loud) {
  SilenceTracker tracker(pcm.sample_rate, pad, gaps);
  const std::uint8_t* frame = pcm.bytes.data();
  const std::uint64_t release_every = std::max<std::uint64_t>(1, (std::uint64_t(8) << 20) / pcm.frame_size);
  std::size_t released = 0;
  // Frames are handed to the tracker in runs of equal kind.
  bool run_sound = false;
  std::uint64_t run = 0;
  std::uint64_t until_release = release_every;
  if (pcm.mapping)
    pcm.mapping->will_read(std::size_t(frame - pcm.mapping->bytes().data()), release_every * pcm.frame_size);
  for (std::uint64_t i = 0; i < pcm.frames; ++i, frame += pcm.frame_size) {
    if (--until_release == 0) {
      until_release = release_every;
      if (pcm.mapping) release_read(pcm, frame, released);
    }
    bool sound = false;
    const std::uint8_t* s = frame;
    for (std::size_t c = 0; c < pcm.channels; ++c, s += width)
      if (loud(s)) {
        sound = true;
        break;
      }
    if (sound != run_sound) {
      tracker.push_run(run_sound, run);
      run_sound = sound;
      run = 0;
    }
    ++run;
  }
  tracker.push_run(run_sound, run);
  return std::move(tracker).finish();
}

// Integers of up to 4 bytes compared as integers: |s| / 2^(bits-1) > t is
// |s| > t * 2^(bits-1), exactly, and |s| is whole.
template <std::size_t N, bool LE>
std::optional<RegionList> track_int(const PcmBlock& pcm, std::int64_t limit, double pad, bool gaps) {
  return track(pcm, N, pad, gaps, [limit](const std::uint8_t* p) {
    std::int64_t s = read_int<N, LE>(p);
    return (s < 0 ? -s : s) > limit;
  });
}

}  // namespace

std::optional<RegionList> find_sound_regions(const PcmBlock& pcm, double threshold, double pad, bool gaps,
                                             const RegionList* given) {
  if (given) return clip_regions(*given, pcm.frames);
  const PcmLayout& l = pcm.layout;
  const std::size_t width = l.width();
  if (l.kind == PcmKind::Int && l.bytes >= 1 && l.bytes <= 4 && std::isfinite(threshold) && threshold >= 0) {
    const unsigned bits = l.unsigned8 ? 8 : unsigned(8 * l.bytes);
    const double scaled = std::ldexp(threshold, int(bits) - 1);
    if (scaled >= 9.0e18) {  // no sample can exceed it
      SilenceTracker tracker(pcm.sample_rate, pad, gaps);
      tracker.push_run(false, pcm.frames);
      return std::move(tracker).finish();
    }
    const std::int64_t limit = std::int64_t(std::floor(scaled));
    if (l.unsigned8)
      return track(pcm, 1, pad, gaps, [limit](const std::uint8_t* p) {
        std::int64_t s = std::int64_t(*p) - 128;
        return (s < 0 ? -s : s) > limit;
      });
    switch (l.bytes * 2 + (l.little_endian ? 1 : 0)) {
      case 2: return track_int<1, false>(pcm, limit, pad, gaps);
      case 3: return track_int<1, true>(pcm, limit, pad, gaps);
      case 4: return track_int<2, false>(pcm, limit, pad, gaps);
      case 5: return track_int<2, true>(pcm, limit, pad, gaps);
      case 6: return track_int<3, false>(pcm, limit, pad, gaps);
      case 7: return track_int<3, true>(pcm, limit, pad, gaps);
      case 8: return track_int<4, false>(pcm, limit, pad, gaps);
      case 9: return track_int<4, true>(pcm, limit, pad, gaps);
      default: break;
    }
  }
  return track(pcm, width, pad, gaps,
               [&l, threshold](const std::uint8_t* p) { return std::fabs(read_pcm_samples(l, p)) > threshold; });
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
