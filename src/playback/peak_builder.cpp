/*
 * Folds decoded frames into minimum and maximum bins per channel and turns them into the finished
 * outline. Both push methods fill the same open bin and call close_bin when it is full; once
 * kMergeAtBins bins have closed, neighbours merge and the bin size doubles, which bounds the
 * memory. When a trim is requested, the same frames also go to the silence tracker. append joins a
 * builder that took the following frames, and finish, called last, closes the short final bin,
 * scales the values and converts the kept regions into cuts.
 */
#include "playback/peak_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/codecs/codec_registry.h"
#include "audio/trim/sound_regions.h"

namespace orvane::playback {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A NaN on either side leaves the other value.
inline float lower(float a, float b) { return b < a ? b : a; }
inline float higher(float a, float b) { return b > a ? b : a; }

// Folds n contiguous samples into (mn, mx). minps/maxps answer their second
// operand when either is NaN, so a NaN sample leaves the running values as
// the scalar rule does.
void fold_range(const float* p, std::size_t n, float& mn, float& mx) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    __m128 lo0 = _mm_set1_ps(mn), lo1 = lo0, hi0 = _mm_set1_ps(mx), hi1 = hi0;
    // The sample has to be the first operand: swapped, a NaN would replace the running value. With
    // n = 19, two rounds take 16 samples and the scalar loop below takes the last 3.
    for (; i + 8 <= n; i += 8) {
      const __m128 a = _mm_loadu_ps(p + i), b = _mm_loadu_ps(p + i + 4);
      lo0 = _mm_min_ps(a, lo0);
      lo1 = _mm_min_ps(b, lo1);
      hi0 = _mm_max_ps(a, hi0);
      hi1 = _mm_max_ps(b, hi1);
    }
    alignas(16) float lo[4], hi[4];
    _mm_store_ps(lo, _mm_min_ps(lo0, lo1));
    _mm_store_ps(hi, _mm_max_ps(hi0, hi1));
    for (int k = 0; k < 4; ++k) {
      mn = lower(mn, lo[k]);
      mx = higher(mx, hi[k]);
    }
  }
#endif
  for (; i < n; ++i) {
    mn = lower(mn, p[i]);
    mx = higher(mx, p[i]);
  }
}

std::vector<std::int16_t> scale_all(const std::vector<float>& bins) {
  std::vector<std::int16_t> out(bins.size());
  std::transform(bins.begin(), bins.end(), out.begin(), scale_peak);
  return out;
}

}  // namespace

std::uint64_t frames_per_bin_for(std::optional<std::uint64_t> total) {
  if (!total) return kMinFramesPerBin;
  // Rounds up without adding to the total first, which could overflow. For 100000 frames, 48 and a
  // remainder give 49 frames per bin, hence 2041 bins.
  const std::uint64_t per_bin = *total / kInitialBins + (*total % kInitialBins != 0);
  return std::max(per_bin, kMinFramesPerBin);
}

std::int16_t scale_peak(float v) {
  // NaN has to go first: clamp would pass it on, and converting it to an integer is undefined.
  // Otherwise 0.5 becomes 16383.5 and rounds to 16384, and -1 becomes -32767.
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f);
  const float r = std::round(v * 32767.0f);
  return static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
}

bool trim_supported(std::string_view path) {
  const std::string ext = audio::lower_extension(std::filesystem::path(std::string(path)));
  return ext == "wav" || ext == "aif" || ext == "aiff" || ext == "flac";
}

PeakBuilder::PeakBuilder(std::uint64_t channels, std::optional<std::uint64_t> total_frames)
    : channels_(std::max<std::uint64_t>(channels, 1)),
      cur_min_(channels_, kInf),
      cur_max_(channels_, -kInf),
      mins_(channels_),
      maxes_(channels_),
      frames_per_bin_(frames_per_bin_for(total_frames)) {
  for (std::size_t c = 0; c < channels_; ++c) {
    mins_[c].reserve(kMergeAtBins);
    maxes_[c].reserve(kMergeAtBins);
  }
}

void PeakBuilder::set_trim(const std::optional<TrimRequest>& trim, std::uint32_t sample_rate) {
  if (!trim) {
    silence_.reset();
    return;
  }
  // The same threshold, pad and minimum the silence trim itself uses.
  threshold_ = audio::amplitude_threshold(trim->threshold_db);
  silence_.emplace(sample_rate, trim->pad, trim->gaps);
}

// Hands each stretch of frames with the same verdict over as one run: loud, loud, quiet, quiet,
// quiet gives (true, 2) and (false, 3). A stretch that crosses two pushes arrives as two runs. A
// NaN sample compares false and so counts as quiet.
void PeakBuilder::track_silence_interleaved(const float* frames, std::size_t count) {
  const std::size_t ch = channels_;
  std::size_t i = 0;
  while (i < count) {
    auto sound_at = [&](std::size_t f) {
      const float* s = frames + f * ch;
      for (std::size_t c = 0; c < ch; ++c)
        if (std::fabs(s[c]) > threshold_) return true;
      return false;
    };
    const bool sound = sound_at(i);
    std::size_t j = i + 1;
    while (j < count && sound_at(j) == sound) ++j;
    silence_->push_run(sound, j - i);
    i = j;
  }
}

void PeakBuilder::track_silence_planar(const float* const* channels, std::size_t offset,
                                       std::size_t count) {
  std::vector<const float*> at(channels_);
  for (std::size_t c = 0; c < channels_; ++c) at[c] = channels[c] + offset;
  audio::push_planar_frames(*silence_, at.data(), channels_, count, threshold_);
}

void PeakBuilder::push(std::span<const float> interleaved) {
  const std::size_t ch = channels_;
  const std::size_t frames = interleaved.size() / ch;
  const float* data = interleaved.data();
  if (silence_) track_silence_interleaved(data, frames);
  std::size_t done = 0;
  while (done < frames) {
    // At least 1, because a full bin is closed at once. With 16-frame bins and 10 frames in the
    // open one, a push of 20 takes 6, closes the bin and puts 14 in the next. The bin size is read
    // anew each round, since close_bin may double it.
    const std::size_t take =
        std::min<std::uint64_t>(frames - done, frames_per_bin_ - frames_in_bin_);
    const float* p = data + done * ch;
    for (std::size_t c = 0; c < ch; ++c) {
      float mn = cur_min_[c], mx = cur_max_[c];
      for (std::size_t f = 0; f < take; ++f) {
        const float s = p[f * ch + c];
        mn = lower(mn, s);
        mx = higher(mx, s);
      }
      cur_min_[c] = mn;
      cur_max_[c] = mx;
    }
    done += take;
    frames_in_bin_ += take;
    if (frames_in_bin_ == frames_per_bin_) close_bin();
  }
  total_frames_ += frames;
}

void PeakBuilder::push_planar(const float* const* channels, std::size_t frames) {
  if (silence_) track_silence_planar(channels, 0, frames);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t take =
        std::min<std::uint64_t>(frames - done, frames_per_bin_ - frames_in_bin_);
    for (std::size_t c = 0; c < channels_; ++c) {
      fold_range(channels[c] + done, take, cur_min_[c], cur_max_[c]);
    }
    done += take;
    frames_in_bin_ += take;
    if (frames_in_bin_ == frames_per_bin_) close_bin();
  }
  total_frames_ += frames;
}

void PeakBuilder::close_bin() {
  for (std::size_t c = 0; c < channels_; ++c) {
    mins_[c].push_back(cur_min_[c]);
    maxes_[c].push_back(cur_max_[c]);
    cur_min_[c] = kInf;
    cur_max_[c] = -kInf;
  }
  frames_in_bin_ = 0;
  // The channels close their bins together, so the first one's count speaks for all. From 4096
  // bins of 16 frames, 2048 bins of 32 remain.
  if (mins_[0].size() < kMergeAtBins) return;
  // Halve the resolution: neighbouring bins become one.
  for (std::size_t c = 0; c < channels_; ++c) {
    auto& mn = mins_[c];
    auto& mx = maxes_[c];
    const std::size_t n = mn.size();
    std::size_t out = 0;
    // Merging in place works because out never passes i, so no bin is overwritten before it is
    // read. An odd last bin is carried over alone.
    for (std::size_t i = 0; i < n; i += 2, ++out) {
      mn[out] = i + 1 < n ? lower(mn[i], mn[i + 1]) : mn[i];
      mx[out] = i + 1 < n ? higher(mx[i], mx[i + 1]) : mx[i];
    }
    mn.resize(out);
    mx.resize(out);
  }
  frames_per_bin_ *= 2;
}

void PeakBuilder::append(PeakBuilder&& later, const std::vector<SoundRun>& runs) {
  if (silence_)
    for (const auto& run : runs) silence_->push_run(run.sound, run.frames);
  for (std::size_t c = 0; c < channels_; ++c) {
    mins_[c].insert(mins_[c].end(), later.mins_[c].begin(), later.mins_[c].end());
    maxes_[c].insert(maxes_[c].end(), later.maxes_[c].begin(), later.maxes_[c].end());
  }
  // The open bin is overwritten, not merged, so this builder's own must be empty here or its
  // samples would be lost from the outline.
  cur_min_ = std::move(later.cur_min_);
  cur_max_ = std::move(later.cur_max_);
  frames_in_bin_ = later.frames_in_bin_;
  total_frames_ += later.total_frames_;
}

Waveform PeakBuilder::finish(std::uint32_t sample_rate) && {
  if (frames_in_bin_ != 0) close_bin();
  Waveform w;
  const double divisor = sample_rate == 0 ? 1.0 : double(sample_rate);
  w.seconds = double(total_frames_) / divisor;
  w.sample_rate = sample_rate;
  w.channels = channels_;
  if (channels_ <= kMaxSeparateLanes) {
    for (std::size_t c = 0; c < channels_; ++c) w.lanes.push_back({scale_all(mins_[c]), scale_all(maxes_[c])});
  } else {
    std::vector<float> mn = mins_[0], mx = maxes_[0];
    for (std::size_t c = 1; c < channels_; ++c)
      for (std::size_t i = 0; i < mn.size(); ++i) {
        mn[i] = lower(mn[i], mins_[c][i]);
        mx[i] = higher(mx[i], maxes_[c][i]);
      }
    w.lanes.push_back({scale_all(mn), scale_all(mx)});
  }
  if (!silence_) return w;

  const std::uint64_t total = total_frames_;
  // With no region list from the tracker, the whole file counts as kept: no cuts, and the length
  // stays as it is.
  audio::RegionList regions =
      std::move(*silence_).finish().value_or(audio::RegionList{{0, total}});
  WaveformTrim trim;
  std::uint64_t cursor = 0;
  std::uint64_t kept = 0;
  // Turns the gap before a region into a cut. At 1000 frames per second, 10000 frames with regions
  // 2000-5000 and 6000-9000 give cuts 0-2, 5-6 and 9-10 s, and 6 s remain.
  auto visit = [&](const audio::Region& r) {
    if (r.start > cursor) trim.cuts.emplace_back(double(cursor) / divisor, double(r.start) / divisor);
    cursor = std::max(cursor, r.end);
  };
  for (const auto& r : regions) {
    visit(r);
    kept += r.end - r.start;
  }
  // An empty region at the end makes the tail after the last kept region a cut.
  visit({total, total});
  trim.seconds_after = double(kept) / divisor;
  trim.supported = true;
  w.trim = std::move(trim);
  return w;
}

}  // namespace orvane::playback
