/*
 * Measures how closely each later channel follows channel 0 up to a constant gain, working only
 * from energies, cross products and the largest sample difference. The feed calls cut their frames
 * at block boundaries and pass them to add_frames, which closes a block the moment it is full.
 * Closing a block stores its sums and may set the stop flag, after which further frames are
 * ignored. stats() closes the last, partial block and turns the stored sums into levels and
 * residuals, so it comes after all feeding.
 */
#include "audio/multimono/dual_mono_analyzer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::audio {

namespace {
constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kInf = std::numeric_limits<double>::infinity();

// max(a, b) where a NaN b leaves a (and a NaN a takes b).
double fmax_keep(double a, double b) { return std::fmax(a, b); }
}  // namespace

// The channel count is clamped first because block_sums_ is sized from channels_ - 1, which would
// wrap at 0. A rate of 44100 gives blocks of 4410 frames; a rate below 10 would floor to 0, and
// the feed loops would then never advance, hence the minimum of 1.
DualMonoAnalyzer::DualMonoAnalyzer(std::size_t channels, std::uint32_t sample_rate)
    : channels_(channels == 0 ? 1 : channels),
      block_len_(std::max<std::uint64_t>(1, std::uint64_t(std::floor(double(sample_rate) * 0.1)))),
      block_sums_(channels_ - 1, {0.0, 0.0}) {}

// Adds `n` frames to the open block, each sum frame after frame in order.
template <class Sample>
void DualMonoAnalyzer::add_frames(std::size_t n, Sample sample) {
  double e0 = block_energy0_;
  for (std::size_t i = 0; i < n; ++i) {
    const double x0 = double(sample(0, i));
    e0 += x0 * x0;
  }
  block_energy0_ = e0;
  for (std::size_t k = 1; k < channels_; ++k) {
    auto& [ek, ck] = block_sums_[k - 1];
    double sk = ek, sc = ck, diff = max_abs_diff_;
    bool same = true;
    for (std::size_t i = 0; i < n; ++i) {
      const double x0 = double(sample(0, i)), xk = double(sample(k, i));
      sk += xk * xk;
      sc += x0 * xk;
      // Compares values, so 0.0 and -0.0 count as equal, while a NaN on either side clears the
      // flag.
      same &= xk == x0;
      // fmax(diff, d) as diff is never NaN; 0 where the samples are equal.
      const double d = std::fabs(x0 - xk);
      diff = d > diff ? d : diff;
    }
    ek = sk;
    ck = sc;
    max_abs_diff_ = diff;
    bit_identical_ = bit_identical_ && same;
  }
  block_frames_ += n;
  frames_ += n;
  // Equality is enough because both feeds cap n at the room left in the block; a larger n would
  // step past the limit.
  if (block_frames_ == block_len_) close_block();
}

void DualMonoAnalyzer::feed_interleaved(std::span<const float> samples) {
  const std::size_t c = channels_;
  const std::size_t frames = samples.size() / c;
  // A block at a time; each sum is still added frame after frame in order.
  for (std::size_t f = 0; f < frames && !stopped_early_;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(frames - f, block_len_ - block_frames_));
    const float* x = samples.data() + f * c;
    add_frames(n, [x, c](std::size_t k, std::size_t i) { return x[i * c + k]; });
    f += n;
  }
}

void DualMonoAnalyzer::feed_planar(std::span<const std::span<const float>> channels) {
  if (channels.size() < channels_) return;  // fewer slices than channels: no whole frame
  std::size_t frames = SIZE_MAX;
  for (std::size_t c = 0; c < channels_; ++c) frames = std::min(frames, channels[c].size());
  if (channels_ == 0) frames = 0;
  // The frames a block at a time; each sum is still added frame after frame
  // in order, so the figures are those of feed_interleaved.
  for (std::size_t f = 0; f < frames && !stopped_early_;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(frames - f, block_len_ - block_frames_));
    add_frames(n, [&channels, f](std::size_t k, std::size_t i) { return channels[k][f + i]; });
    f += n;
  }
}

void DualMonoAnalyzer::feed_planar(const std::vector<std::vector<float>>& channels) {
  std::vector<std::span<const float>> views(channels.begin(), channels.end());
  feed_planar(std::span<const std::span<const float>>(views));
}

void DualMonoAnalyzer::close_block() {
  const double e0 = block_energy0_;
  const double n = double(block_frames_);
  for (const auto& [ek, ck] : block_sums_) {
    // A block with a silent side cannot stop the analysis; stats() judges silence over all the
    // frames taken.
    if (ek == 0.0 || e0 == 0.0) continue;
    const double louder = std::isnan(ek) ? e0 : std::max(e0, ek);
    if (louder / n < 0.00001) continue;
    // Energy of channel 0 left after removing the best-fitting multiple of channel k. With x0 = 1
    // and xk = 0.5 over 100 frames, e0 = 100, ek = 25 and ck = 50, so r = 100 - 2500 / 25 = 0: a
    // plain level difference does not stop the feed. A remainder above 1 % of the louder energy
    // (-20 dB) does.
    const double r = ek > 0.0 ? e0 - ck * ck / ek : e0;
    if (std::max(r, 0.0) / louder > 0.01) stopped_early_ = true;
  }
  blocks_.push_back({block_sums_, block_energy0_, block_frames_});
  std::fill(block_sums_.begin(), block_sums_.end(), std::pair{0.0, 0.0});
  block_energy0_ = 0.0;
  block_frames_ = 0;
}

DualMonoStats DualMonoAnalyzer::stats() && {
  if (block_frames_ > 0) close_block();
  double e0 = 0.0;
  for (const auto& b : blocks_) e0 += b.energy0;
  const double f = double(frames_);
  const double f1 = double(std::max<std::uint64_t>(frames_, 1));

  DualMonoStats s;
  s.channels = channels_;
  s.frames = frames_;
  s.bit_identical = bit_identical_;
  s.max_abs_diff = max_abs_diff_;
  s.stopped_early = stopped_early_;
  s.level_diff_db = 0.0;
  s.worst_residual_db = kNegInf;
  s.mean_residual_db = kNegInf;
  s.inverted = false;
  s.one_side_silent = false;
  s.keep_channel = 0;
  if (channels_ < 2) return s;

  for (std::size_t k = 0; k + 1 < channels_; ++k) {
    double ek = 0.0, ck = 0.0;
    for (const auto& b : blocks_) {
      ek += b.sums[k].first;
      ck += b.sums[k].second;
    }
    // One least-squares gain for all blocks. A channel whose level drifts therefore leaves a
    // residual below, even if each block fits well with a gain of its own.
    const double gain = ek > 0.0 ? ck / ek : 0.0;
    if (gain < 0.0) s.inverted = true;
    double level;
    if (ek > 0.0 && e0 > 0.0)
      level = 10.0 * std::log10(ek / e0);
    else
      level = ek == e0 ? 0.0 : kInf;
    // Keeps the largest deviation with its sign: a channel with a quarter of channel 0's energy
    // gives -6.02 dB.
    if (std::fabs(level) > std::fabs(s.level_diff_db)) s.level_diff_db = level;

    const double p = (std::isnan(ek) ? e0 : std::max(e0, ek)) / f1;
    if (!(p > 0.0)) continue;
    if (e0 == 0.0) {
      // Only a pair can name the other side as the one to keep. With more channels a silent one
      // counts as a full 0 dB residual.
      if (channels_ == 2) {
        s.one_side_silent = true;
        s.keep_channel = 1;
      } else {
        s.worst_residual_db = fmax_keep(s.worst_residual_db, 0.0);
        s.mean_residual_db = fmax_keep(s.mean_residual_db, 0.0);
      }
      continue;
    }
    if (ek == 0.0) {
      if (channels_ == 2) {
        s.one_side_silent = true;
        s.keep_channel = 0;
      } else {
        s.worst_residual_db = fmax_keep(s.worst_residual_db, 0.0);
        s.mean_residual_db = fmax_keep(s.mean_residual_db, 0.0);
      }
      continue;
    }
    double total = 0.0;
    for (const auto& b : blocks_) {
      const double ekb = b.sums[k].first, ckb = b.sums[k].second;
      // The sum of (gain * xk - x0)^2 multiplied out, so the stored sums suffice. Rounding can
      // take it just below zero, hence the clamp.
      const double rb = std::max(0.0, ekb * gain * gain + b.energy0 - 2.0 * gain * ckb);
      // Measured against the louder channel's power over all frames, not this block's, so a
      // mismatch in a quiet passage weighs little: 1e-7 against p = 0.01 is 1e-5, or -50 dB.
      const double ratio = (rb / double(b.frames)) / p;
      const double db = ratio > 0.0 ? 10.0 * std::log10(ratio) : kNegInf;
      if (!std::isnan(db)) s.worst_residual_db = std::max(s.worst_residual_db, db);
      total += rb;
    }
    const double ratio = (total / f) / p;
    const double db = ratio > 0.0 ? 10.0 * std::log10(ratio) : kNegInf;
    s.mean_residual_db = fmax_keep(s.mean_residual_db, db);
  }
  return s;
}

}  // namespace orvane::audio
