#include "audio/resample/fft_resampler.h"

#include <tbb/parallel_for.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "audio/audio_error.h"

namespace orvane::audio {

namespace {

// Larger blocks only come from rates without a useful common divisor (a
// damaged header); their FFTs would need gigabytes.
constexpr std::size_t kMaxBlock = std::size_t(1) << 21;
constexpr std::size_t kChunk = 8192;

float cutoff_for(float n) {
  return 1.0f / (1.0f + 13.745203f / n + 121.73533f / (n * n) + 5964.163f / (n * n * n));
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  const unsigned __int128 product = static_cast<unsigned __int128>(frames) * to + from / 2;
  return static_cast<std::uint64_t>(product / from);
}

FftResampler::FftResampler(std::uint32_t from, std::uint32_t to, std::size_t channels) {
  if (from == 0 || to == 0)
    throw AudioError(fmt::format(
        "Can't resample {} → {} Hz: Input and output sample rates must both be > 0. Provided input: {}, provided "
        "output: {}",
        from, to, from, to));
  const std::uint64_t g = std::gcd(from, to);
  const std::uint64_t in_unit = from / g, out_unit = to / g;
  const auto k = static_cast<std::uint64_t>(std::max(1.0f, std::ceil(float(kChunk) / float(in_unit))));
  const std::uint64_t nin = k * in_unit, nout = k * out_unit;
  if (nin > kMaxBlock || nout > kMaxBlock)
    throw AudioError(fmt::format("Can't resample {} → {} Hz: a block of {} → {} frames is too large", from, to, nin,
                                 nout));
  nin_ = nin;
  nout_ = nout;
  kept_bins_ = nin_ < nout_ ? nin_ + 1 : nout_;
  cutoff_ = nin_ > nout_ ? cutoff_for(float(nout_)) * float(nout_) / float(nin_) : cutoff_for(float(nin_));

  in_plan_ = &real_fft_plan(2 * nin_);
  out_plan_ = &real_fft_plan(2 * nout_);

  // Taps: a windowed sinc of nin_ points, unit gain at 0 Hz.
  std::vector<double> taps(nin_);
  const double pi = 3.14159265358979323846;
  const double cut = cutoff_;
  const std::int64_t centre = static_cast<std::int64_t>(nin_ / 2);
  double sum = 0;
  for (std::size_t n = 0; n < nin_; ++n) {
    const double t = double(n) / double(nin_);
    const double bh = 0.35875 - 0.48829 * std::cos(2 * pi * t) + 0.14128 * std::cos(4 * pi * t) -
                      0.01168 * std::cos(6 * pi * t);
    const double x = double(static_cast<std::int64_t>(n) - centre) * cut;
    const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    taps[n] = bh * bh * sinc;
    sum += taps[n];
  }
  auto padded = fft_alloc_real(2 * nin_);
  std::fill_n(padded.get(), 2 * nin_, 0.0f);
  for (std::size_t n = 0; n < nin_; ++n) padded[n] = static_cast<float>(taps[n] / sum);
  filter_ = fft_alloc_complex(nin_ + 1);
  in_plan_->forward_into(padded.get(), filter_.get());
  const float scale = 1.0f / float(2 * nin_);
  for (std::size_t b = 0; b <= nin_; ++b) {
    filter_[b][0] *= scale;
    filter_[b][1] *= scale;
  }

  channels_.resize(channels);
  for (auto& ch : channels_) {
    ch.input = fft_alloc_real(2 * nin_);
    std::fill_n(ch.input.get(), 2 * nin_, 0.0f);
    ch.result = fft_alloc_real(2 * nout_);
    ch.output.assign(nout_, 0.0f);
    ch.tail.assign(nout_, 0.0f);
    ch.spectrum = fft_alloc_complex(nin_ + 1);
    ch.shaped = fft_alloc_complex(nout_ + 1);
  }
}

void FftResampler::process_channel(Channel& ch) const {
  std::fill(ch.input.get() + nin_, ch.input.get() + 2 * nin_, 0.0f);
  fftwf_complex* spectrum = ch.spectrum.get();
  fftwf_complex* shaped = ch.shaped.get();
  in_plan_->forward_into(ch.input.get(), spectrum);
  for (std::size_t b = 0; b < kept_bins_; ++b) {
    const float re = spectrum[b][0], im = spectrum[b][1];
    const float fr = filter_[b][0], fi = filter_[b][1];
    shaped[b][0] = re * fr - im * fi;
    shaped[b][1] = re * fi + im * fr;
  }
  for (std::size_t b = kept_bins_; b <= nout_; ++b) shaped[b][0] = shaped[b][1] = 0.0f;
  out_plan_->inverse_into(shaped, ch.result.get());
  const float* r = ch.result.get();
  for (std::size_t n = 0; n < nout_; ++n) ch.output[n] = r[n] + ch.tail[n];
  std::copy(r + nout_, r + 2 * nout_, ch.tail.begin());
}

void FftResampler::process() {
  // Channels share nothing but the plans and the filter, both only read.
  if (channels_.size() == 1) {
    process_channel(channels_[0]);
    return;
  }
  tbb::parallel_for(std::size_t{0}, channels_.size(), [this](std::size_t c) { process_channel(channels_[c]); });
}

void FftResampler::zero_input_from(std::size_t count) {
  for (auto& ch : channels_) std::fill(ch.input.get() + std::min(count, nin_), ch.input.get() + nin_, 0.0f);
}

void resample_stream(FftResampler& resampler, std::uint64_t frames, std::uint64_t expected, const ResampleFill& fill,
                     const ResampleEmit& emit) {
  const std::size_t nin = resampler.block_in(), nout = resampler.block_out();
  const std::uint64_t delay = resampler.delay();
  const std::uint64_t need = expected + delay;
  std::uint64_t produced = 0, position = 0;
  while (produced < need) {
    const std::size_t count =
        position < frames ? static_cast<std::size_t>(std::min<std::uint64_t>(nin, frames - position)) : 0;
    if (count) fill(resampler, position, count);
    resampler.zero_input_from(count);
    resampler.process();
    const std::uint64_t lo = std::max(produced, delay), hi = std::min(produced + nout, need);
    if (lo < hi) emit(resampler, static_cast<std::size_t>(lo - produced), static_cast<std::size_t>(hi - lo));
    produced += nout;
    position += nin;
  }
}

}  // namespace orvane::audio
