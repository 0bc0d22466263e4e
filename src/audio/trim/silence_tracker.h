// The sound/silence region logic of the silence trim, shared with the
// waveform preview's trim preview so both cut at the same frames: the trim
// settings, the values derived from them, the tracker that turns a stream of
// sound/silent frames into the regions to keep, and the trim statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane::audio {

// The trim settings record processing hands to every trim job.
struct TrimRequest {
  double threshold_db = -60.0;  // silence threshold, dB relative to full scale
  double pad = 0.5;             // seconds of silence kept next to sound
  bool gaps = false;            // also shorten long silent gaps inside the file
};

// Frames [start, end) that remain.
struct Region {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Region&) const = default;
};
using RegionList = std::vector<Region>;

struct TrimStats {
  double head_seconds = 0;
  double tail_seconds = 0;
  double gap_seconds = 0;
  double kept_seconds = 0;
  std::uint64_t kept_frames = 0;
};

// 0 at -150 dB or lower, else 10^(dB/20). A frame is sound when one of its
// samples' magnitude is strictly above this.
double amplitude_threshold(double threshold_db);
// seconds x rate rounded half away from zero, saturated to 0..2^64-1.
std::uint64_t seconds_to_frames(double seconds, std::uint32_t sample_rate);
std::uint64_t pad_frames(double pad, std::uint32_t sample_rate);
// 50 ms: less than this removed from a whole file is not worth a rewrite.
std::uint64_t min_gain_frames(std::uint32_t sample_rate);
// 5 ms, or the pad when shorter; 0 without pad.
std::uint64_t fade_frames(double pad, std::uint32_t sample_rate);

class SilenceTracker {
 public:
  SilenceTracker(std::uint32_t sample_rate, double pad, bool gaps);

  void push_frame(bool sound);
  // `count` frames that are all sound or all silent: the same as pushing
  // them one by one.
  void push_run(bool sound, std::uint64_t count);
  // The regions to keep; none when there is no sound or less than the
  // minimum gain would be removed.
  std::optional<RegionList> finish() &&;

  std::uint64_t frames_seen() const { return frames_seen_; }

 private:
  std::uint64_t pad_frames_;
  std::uint64_t min_gain_frames_;
  bool gaps_;
  std::uint64_t frames_seen_ = 0;
  std::optional<std::uint64_t> last_sound_;
  std::uint64_t region_start_ = 0;
  RegionList regions_;
};

TrimStats trim_stats(const RegionList& regions, std::uint64_t total_frames, std::uint32_t sample_rate);

// Sum of the regions' lengths.
std::uint64_t kept_frame_count(const RegionList& regions);

// A given region list clipped to a file of `frames` frames: ends clipped,
// regions left empty dropped.
RegionList clip_regions(const RegionList& regions, std::uint64_t frames);

// Where frame `position` of the original lands after the cut: inside a kept
// region it moves with the audio; in a removed stretch it goes to the start
// of the next kept audio (the end of the kept audio after the last region).
std::uint64_t map_trimmed_position(const RegionList& regions, std::uint64_t position);

}  // namespace orvane::audio
