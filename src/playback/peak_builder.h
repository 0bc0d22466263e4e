// The waveform outline of one file: per channel, the lowest and highest
// sample of each of at most 4095 equal time spans (bins), built in one pass
// over the decoded frames in memory that does not grow with the file's
// length; and, when asked, the trim preview: the spans a silence trim with
// the given settings would cut and the length that would remain, found by the
// trim's own silence tracker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/trim/silence_tracker.h"

namespace orvane::playback {

using audio::TrimRequest;

struct WaveformLane {
  std::vector<std::int16_t> min;
  std::vector<std::int16_t> max;
  bool operator==(const WaveformLane&) const = default;
};

struct WaveformTrim {
  std::vector<std::pair<double, double>> cuts;  // seconds, in time order
  double seconds_after = 0;
  bool supported = true;
  bool operator==(const WaveformTrim&) const = default;
};

struct Waveform {
  double seconds = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 1;
  std::vector<WaveformLane> lanes;  // one per channel up to 8, one merged lane above
  std::uint64_t read_ms = 0;
  std::optional<WaveformTrim> trim;
  bool operator==(const Waveform&) const = default;
};

inline constexpr std::size_t kInitialBins = 2048;
inline constexpr std::size_t kMergeAtBins = 4096;
inline constexpr std::uint64_t kMinFramesPerBin = 16;
inline constexpr std::size_t kMaxSeparateLanes = 8;

// Frames per bin for a file of `total_frames` frames: max(16, ⌈total / 2048⌉),
// so that the whole file fills at most 2048 bins; 16 when the length is not
// known (the bins then merge as the file goes on). Whoever splits a file
// into ranges sizes their bins with this same count.
std::uint64_t frames_per_bin_for(std::optional<std::uint64_t> total_frames);

class PeakBuilder {
 public:
  // `total_frames` is the file's length when the decoder knows it; bins are
  // sized by `frames_per_bin_for`.
  PeakBuilder(std::uint64_t channels, std::optional<std::uint64_t> total_frames);

  // Asks for the trim preview; call before the first push.
  void set_trim(const std::optional<TrimRequest>& trim, std::uint32_t sample_rate);

  // Interleaved frames; a trailing partial frame is ignored.
  void push(std::span<const float> interleaved);
  // The same frames as separate channel arrays of `frames` samples each.
  void push_planar(const float* const* channels, std::size_t frames);

  // The bins of `later`, a builder of the same channels and bin size that
  // took the frames right after this one's (this one ending on a bin
  // boundary, with no trim of its own), followed by the sound/silence runs
  // of those frames for this builder's trim preview: afterwards this builder
  // stands as if it had taken all those frames itself.
  struct SoundRun {
    bool sound = false;
    std::uint64_t frames = 0;
  };
  void append(PeakBuilder&& later, const std::vector<SoundRun>& runs);

  std::uint64_t total_frames() const { return total_frames_; }
  std::uint64_t frames_per_bin() const { return frames_per_bin_; }
  std::uint64_t channels() const { return channels_; }

  Waveform finish(std::uint32_t sample_rate) &&;

 private:
  void close_bin();
  void track_silence_interleaved(const float* frames, std::size_t count);
  void track_silence_planar(const float* const* channels, std::size_t offset, std::size_t count);

  std::uint64_t channels_;
  std::vector<float> cur_min_, cur_max_;              // the open bin, per channel
  std::vector<std::vector<float>> mins_, maxes_;      // the closed bins, per channel
  std::uint64_t frames_per_bin_;
  std::uint64_t frames_in_bin_ = 0;
  std::uint64_t total_frames_ = 0;
  std::optional<audio::SilenceTracker> silence_;
  double threshold_ = 0;
};

// A bin's values as 16-bit integers: clamped to [-1, 1], times 32767,
// rounded half away from zero; NaN gives 0.
std::int16_t scale_peak(float v);

// Whether the silence trim can process the file: WAV, AIFF and FLAC by the
// final component's extension, in any case.
bool trim_supported(std::string_view path);

}  // namespace orvane::playback
