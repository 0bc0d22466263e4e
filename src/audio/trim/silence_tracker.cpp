/*
 * Turns a stream of sound and silent frames into the frame ranges to keep, and measures, clips and
 * maps positions through such lists. The tracker holds only the last sound frame and the start of
 * the open region: a silence is judged when the next sound arrives, and finish() closes the last
 * region. Its regions are therefore ascending and disjoint, which the mapping and statistics rely
 * on.
 */
#include "audio/trim/silence_tracker.h"

#include <algorithm>
#include <cmath>

namespace orvane::audio {

double amplitude_threshold(double threshold_db) {
  if (threshold_db <= -150.0) return 0.0;
  return std::pow(10.0, threshold_db / 20.0);
}

namespace {
std::uint64_t saturating_frames(double value) {
  double r = std::round(value);
  if (!(r > 0.0)) return 0;  // negative and NaN
  // 2^64 itself does not fit, and converting an out-of-range double to an integer is undefined.
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return std::uint64_t(r);
}
double non_negative(double v) { return v > 0.0 ? v : 0.0; }  // NaN gives 0
}  // namespace

std::uint64_t seconds_to_frames(double seconds, std::uint32_t sample_rate) {
  return saturating_frames(seconds * double(sample_rate));
}

std::uint64_t pad_frames(double pad, std::uint32_t sample_rate) {
  return seconds_to_frames(non_negative(pad), sample_rate);
}

std::uint64_t min_gain_frames(std::uint32_t sample_rate) { return seconds_to_frames(0.05, sample_rate); }

// Capped at the pad, so in the tracker's regions the ramps stay within the kept silence and leave
// the first and last sound frames alone.
std::uint64_t fade_frames(double pad, std::uint32_t sample_rate) {
  return seconds_to_frames(std::min(non_negative(pad), 0.005), sample_rate);
}

SilenceTracker::SilenceTracker(std::uint32_t sample_rate, double pad, bool gaps)
    : pad_frames_(pad_frames(pad, sample_rate)), min_gain_frames_(min_gain_frames(sample_rate)), gaps_(gaps) {}

namespace {
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
}  // namespace

void SilenceTracker::push_frame(bool sound) {
  const std::uint64_t n = frames_seen_++;
  if (!sound) return;
  if (!last_sound_) {
    region_start_ = n < pad_frames_ ? 0 : n - pad_frames_;
  } else if (gaps_) {
    const std::uint64_t gap = n - *last_sound_ - 1;
    // Both pads stay, so a cut removes gap - 2 x pad. At 1000 Hz with a pad of 0.1 s this is 250:
    // sound at 999 and next at 1250 ends one region at 1100 and starts another at 1150.
    const std::uint64_t needed = sat_add(sat_add(pad_frames_, pad_frames_), min_gain_frames_);
    if (gap >= needed) {
      regions_.push_back({region_start_, *last_sound_ + 1 + pad_frames_});
      region_start_ = n - pad_frames_;
    }
  }
  last_sound_ = n;
}

void SilenceTracker::push_run(bool sound, std::uint64_t count) {
  if (count == 0) return;
  if (!sound) {
    frames_seen_ += count;
    return;
  }
  // Only the first frame of a sound run can follow a gap; the rest follow sound.
  push_frame(true);
  frames_seen_ += count - 1;
  last_sound_ = frames_seen_ - 1;
}

std::optional<RegionList> SilenceTracker::finish() && {
  if (!last_sound_) return std::nullopt;
  regions_.push_back({region_start_, std::min(sat_add(*last_sound_ + 1, pad_frames_), frames_seen_)});
  const std::uint64_t kept = kept_frame_count(regions_);
  // The removed head, gaps and tail count together against the minimum.
  if (frames_seen_ - kept >= min_gain_frames_) return std::move(regions_);
  return std::nullopt;
}

std::uint64_t kept_frame_count(const RegionList& regions) {
  std::uint64_t kept = 0;
  for (const auto& r : regions) kept += r.end - r.start;
  return kept;
}

// The regions must lie inside `total`, or the unsigned differences wrap. An empty list reports the
// whole length as gap.
TrimStats trim_stats(const RegionList& regions, std::uint64_t total, std::uint32_t sample_rate) {
  const double rate = double(sample_rate);
  const std::uint64_t kept = kept_frame_count(regions);
  const std::uint64_t head = regions.empty() ? 0 : regions.front().start;
  const std::uint64_t last_end = regions.empty() ? total : regions.back().end;
  TrimStats s;
  s.head_seconds = double(head) / rate;
  s.tail_seconds = double(total - last_end) / rate;
  s.gap_seconds = double(total - head - kept - (total - last_end)) / rate;
  s.kept_seconds = double(kept) / rate;
  s.kept_frames = kept;
  return s;
}

RegionList clip_regions(const RegionList& regions, std::uint64_t frames) {
  RegionList out;
  for (const auto& r : regions) {
    const std::uint64_t end = std::min(r.end, frames);
    if (r.start < end) out.push_back({r.start, end});
  }
  return out;
}

// With regions [100, 200) and [300, 400), position 150 goes to 50, 250 to 100, 350 to 150 and 500
// to 200.
std::uint64_t map_trimmed_position(const RegionList& regions, std::uint64_t position) {
  std::uint64_t before = 0;
  for (const auto& r : regions) {
    if (position < r.start) return before;
    if (position < r.end) return before + (position - r.start);
    before += r.end - r.start;
  }
  return before;
}

}  // namespace orvane::audio
