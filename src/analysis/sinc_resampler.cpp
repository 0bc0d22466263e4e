#include "analysis/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>

namespace orvane::analysis {

namespace {

constexpr std::size_t kPhases = 256;

// The sum of a window: eight running sums, lane l taking taps l, l+8, ...,
// the taps past the last whole eight going to lanes 0, 1, ... in turn, and
// the lanes added pairwise at the end. Stored fingerprints depend on this
// exact order of the additions.
float lane_total(float (&acc)[8], const float* kernel, const float* x, std::size_t j, std::size_t taps) {
  for (std::size_t l = 0; j < taps; ++j, ++l) acc[l] += kernel[j] * x[j];
  return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// Four windows summed side by side in the order of lane_total: each lane's
// chain of additions is the one lane_total makes, and the four outputs'
// chains run at once instead of waiting on each other. The eight lanes are
// one vector; where the processor has 256-bit registers they are one
// register (products and sums stay separately rounded: no fused steps).
// floor(t) and the phase row round(256 * (t - floor(t))), halves away from
// zero, for a position t >= 0 without calls into the maths library: the
// fraction of t and its scaling by 256 are exact.
void split_position(double t, std::int64_t& whole, std::size_t& row) {
  whole = static_cast<std::int64_t>(t);
  const double v = 256.0 * (t - static_cast<double>(whole));
  std::size_t r = static_cast<std::size_t>(v);
  if (v - static_cast<double>(r) >= 0.5) ++r;
  row = r;
}

typedef float Lanes __attribute__((vector_size(32)));

#if defined(__x86_64__) && defined(__linux__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void window_sums(const float* const* kernels, const float* const* windows, std::size_t taps, float* results) {
  Lanes acc[4] = {};
  std::size_t j = 0;
  for (; j + 8 <= taps; j += 8) {
    for (std::size_t b = 0; b < 4; ++b) {
      Lanes k, x;
      std::memcpy(&k, kernels[b] + j, sizeof k);
      std::memcpy(&x, windows[b] + j, sizeof x);
      const Lanes p = k * x;
      acc[b] += p;
    }
  }
  for (std::size_t b = 0; b < 4; ++b) {
    float lanes[8];
    std::memcpy(lanes, &acc[b], sizeof lanes);
    results[b] = lane_total(lanes, kernels[b], windows[b], j, taps);
  }
}

}  // namespace

namespace {

std::vector<float> kernel_table(double ratio, std::size_t k) {
  const double s = std::max(ratio, 1.0);
  const double fc = 0.92 * 0.5 / s;
  const std::size_t taps = 2 * k;
  const double kd = static_cast<double>(k);
  std::vector<float> table((kPhases + 1) * taps);
  std::vector<double> row(taps);
  for (std::size_t p = 0; p <= kPhases; ++p) {
    double sum = 0.0;
    for (std::size_t j = 0; j < taps; ++j) {
      const double x = static_cast<double>(j) - (kd - 1.0) - static_cast<double>(p) / 256.0;
      const double w = std::abs(x) < kd + 1.0 ? 0.5 + 0.5 * std::cos(std::numbers::pi * x / (kd + 1.0)) : 0.0;
      const double y = 2.0 * fc * x;
      const double tap = std::abs(y) < 1e-12 ? w : w * std::sin(std::numbers::pi * y) / (std::numbers::pi * y);
      row[j] = tap;
      sum += tap;
    }
    float* dst = table.data() + p * taps;
    for (std::size_t j = 0; j < taps; ++j) dst[j] = static_cast<float>(row[j] / sum);
  }
  return table;
}

// Tables by (input rate, output rate): a library holds a handful of rates.
std::shared_ptr<const std::vector<float>> shared_kernel_table(std::uint32_t in, std::uint32_t out, double ratio,
                                                              std::size_t k) {
  static std::mutex mutex;
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const std::vector<float>>> tables;
  std::lock_guard lock(mutex);
  auto& slot = tables[{in, out}];
  if (!slot) slot = std::make_shared<const std::vector<float>>(kernel_table(ratio, k));
  return slot;
}

}  // namespace

SincResampler::SincResampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : ratio_(static_cast<double>(input_rate) / static_cast<double>(output_rate)) {
  k_ = static_cast<std::size_t>(std::ceil(8.0 * std::max(ratio_, 1.0)));
  table_ = shared_kernel_table(input_rate, output_rate, ratio_, k_);
}

// The output for the window of input samples i-K+1 .. i+K with the given
// phase row; `whole` when every one of them is held.
float SincResampler::output_at(std::int64_t i, std::size_t row, bool whole) const {
  const std::size_t taps = 2 * k_;
  const float* kernel = table_->data() + row * taps;
  const std::int64_t first = i - static_cast<std::int64_t>(k_) + 1;
  if (whole) {
    const float* x = history_.data() + (first - static_cast<std::int64_t>(offset_));
    float acc[8] = {};
    std::size_t j = 0;
    for (; j + 8 <= taps; j += 8)
      for (std::size_t l = 0; l < 8; ++l) acc[l] += kernel[j + l] * x[j + l];
    return lane_total(acc, kernel, x, j, taps);
  }
  const std::int64_t lo = static_cast<std::int64_t>(offset_);
  const std::int64_t hi = static_cast<std::int64_t>(input_count());
  float acc = 0.0f, weight = 0.0f;
  for (std::size_t j = 0; j < taps; ++j) {
    const std::int64_t n = first + static_cast<std::int64_t>(j);
    if (n < lo || n >= hi) continue;
    acc += kernel[j] * history_[static_cast<std::size_t>(n - lo)];
    weight += kernel[j];
  }
  if (std::abs(weight) <= 1e-6f) return 0.0f;
  return acc / weight;
}

void SincResampler::push(std::span<const float> samples, std::vector<float>& out) {
  history_.insert(history_.end(), samples.begin(), samples.end());
  const std::int64_t received = static_cast<std::int64_t>(input_count());
  const std::int64_t k = static_cast<std::int64_t>(k_);
  const std::int64_t held_from = static_cast<std::int64_t>(offset_);
  // Outputs are taken four at a time: their windows are summed side by side.
  for (;;) {
    std::int64_t at[kBatch];
    std::size_t rows[kBatch];
    std::size_t m = 0;
    bool whole = true;
    double t = t_;
    for (; m < kBatch; ++m) {
      std::int64_t i = 0;
      std::size_t row = 0;
      split_position(t, i, row);
      if (i + k >= received) break;
      at[m] = i;
      rows[m] = row;
      whole = whole && i - k + 1 >= held_from;
      t += ratio_;
    }
    if (m == kBatch && whole) {
      const float* kernels[kBatch];
      const float* windows[kBatch];
      for (std::size_t b = 0; b < kBatch; ++b) {
        kernels[b] = table_->data() + rows[b] * 2 * k_;
        windows[b] = history_.data() + (at[b] - k + 1 - held_from);
      }
      float results[kBatch];
      window_sums(kernels, windows, 2 * k_, results);
      out.insert(out.end(), results, results + kBatch);
    } else {
      for (std::size_t b = 0; b < m; ++b) out.push_back(output_at(at[b], rows[b], at[b] - k + 1 >= held_from));
    }
    t_ = t;
    if (m < kBatch) break;
  }
  drop_history();
}

void SincResampler::finish(std::vector<float>& out) {
  const double total = static_cast<double>(input_count());
  const std::int64_t received = static_cast<std::int64_t>(input_count());
  const std::int64_t k = static_cast<std::int64_t>(k_);
  while (t_ < total) {
    const double fl = std::floor(t_);
    const std::int64_t i = static_cast<std::int64_t>(fl);
    const std::size_t row = static_cast<std::size_t>(std::round(256.0 * (t_ - fl)));
    const bool whole = i - k + 1 >= static_cast<std::int64_t>(offset_) && i + k < received;
    out.push_back(output_at(i, row, whole));
    t_ += ratio_;
  }
  drop_history();
}

void SincResampler::drop_history() {
  const double keep_from = std::floor(t_) - static_cast<double>(k_);
  if (keep_from <= static_cast<double>(offset_)) return;
  const std::uint64_t target = static_cast<std::uint64_t>(keep_from);
  const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(target - offset_, history_.size()));
  history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
  offset_ += drop;
}

}  // namespace orvane::analysis
