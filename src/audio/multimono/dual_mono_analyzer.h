// How far channels 1..n-1 of a file are from channel 0. The analyser is fed
// frames (interleaved or planar, in any number of calls), keeps running sums
// in 100 ms blocks and never the samples, stops taking frames at the first
// block whose channels clearly differ, and yields the statistics. Each caller
// (content scan, strip, measurement) applies its own verdict to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::audio {

struct DualMonoStats {
  std::uint64_t channels = 1;
  std::uint64_t frames = 0;
  bool bit_identical = true;
  double max_abs_diff = 0.0;
  double level_diff_db = 0.0;
  bool inverted = false;
  double worst_residual_db = 0.0;
  double mean_residual_db = 0.0;
  bool stopped_early = false;
  bool one_side_silent = false;
  std::uint64_t keep_channel = 0;
};

// The sums of one closed 100 ms block.
struct DualMonoBlock {
  std::vector<std::pair<double, double>> sums;  // per other channel: sum x_k^2, sum x_0*x_k
  double energy0 = 0.0;
  std::uint64_t frames = 0;
};

class DualMonoAnalyzer {
 public:
  // A channel count of 0 is taken as 1.
  DualMonoAnalyzer(std::size_t channels, std::uint32_t sample_rate);

  // Frame after frame, channel 0 first; a trailing partial frame is ignored.
  void feed_interleaved(std::span<const float> samples);
  // One slice per channel; as many frames as the shortest slice holds.
  void feed_planar(std::span<const std::span<const float>> channels);
  void feed_planar(const std::vector<std::vector<float>>& channels);

  bool stopped_early() const { return stopped_early_; }
  std::size_t channels() const { return channels_; }

  DualMonoStats stats() &&;

 private:
  void close_block();
  // Adds n frames to the open block; `sample(c, i)` is channel c of frame i.
  template <class Sample>
  void add_frames(std::size_t n, Sample sample);

  std::size_t channels_;
  std::uint64_t block_len_;
  std::vector<std::pair<double, double>> block_sums_;
  double block_energy0_ = 0.0;
  std::uint64_t block_frames_ = 0;
  std::vector<DualMonoBlock> blocks_;
  std::uint64_t frames_ = 0;
  double max_abs_diff_ = 0.0;
  bool bit_identical_ = true;
  bool stopped_early_ = false;
};

// Consumes the analyser.
inline DualMonoStats dual_mono_stats(DualMonoAnalyzer&& analyzer) { return std::move(analyzer).stats(); }

}  // namespace orvane::audio
