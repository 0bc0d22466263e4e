#include "analysis/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace orvane::analysis {

namespace {
constexpr std::size_t kPhases = 256;
}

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
    // Eight running sums, added pairwise at the end: the loop vectorises.
    float acc[8] = {};
    std::size_t j = 0;
    for (; j + 8 <= taps; j += 8)
      for (std::size_t l = 0; l < 8; ++l) acc[l] += kernel[j + l] * x[j + l];
    for (std::size_t l = 0; j < taps; ++j, ++l) acc[l] += kernel[j] * x[j];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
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
  for (;;) {
    const double fl = std::floor(t_);
    const std::int64_t i = static_cast<std::int64_t>(fl);
    if (i + k >= received) break;
    const std::size_t row = static_cast<std::size_t>(std::round(256.0 * (t_ - fl)));
    const bool whole = i - k + 1 >= static_cast<std::int64_t>(offset_);
    out.push_back(output_at(i, row, whole));
    t_ += ratio_;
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
