/*
 * Converts audio between sample rates by multiplying FFT spectra, using a forward transform of 2 *
 * nin_ points and an inverse one of 2 * nout_ points. The constructor fixes the block sizes,
 * builds the filter spectrum and allocates the slots. After that the caller fills the input
 * blocks, process() filters them in parallel and a serial pass adds the overlaps, with each
 * channel's tail carrying state from one block to the next. resample_stream runs that cycle over a
 * whole signal and cuts away the filter's delay, so it needs a freshly constructed resampler whose
 * tails are still zero.
 */
#include "audio/resample/fft_resampler.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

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
// The fewest input frames a block should hold; the block is the next multiple of the reduced input
// rate.
constexpr std::size_t kChunk = 8192;

// Gives a fraction of Nyquist that approaches 1 as n grows, since a longer filter can have a
// steeper edge.
float cutoff_for(float n) {
  return 1.0f / (1.0f + 13.745203f / n + 121.73533f / (n * n) + 5964.163f / (n * n * n));
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  // A 64-bit count times a 32-bit rate can exceed 64 bits, hence the wide product. 1000 frames
  // from 48000 to 44100 Hz give (44100000 + 24000) / 48000 = 919, where the exact value is 918.75.
  const unsigned __int128 product = static_cast<unsigned __int128>(frames) * to + from / 2;
  return static_cast<std::uint64_t>(product / from);
}

FftResampler::FftResampler(std::uint32_t from, std::uint32_t to, std::size_t channels, std::size_t batch) {
  if (from == 0 || to == 0)
    throw AudioError(fmt::format(
        "Can't resample {} → {} Hz: Input and output sample rates must both be > 0. Provided input: {}, provided "
        "output: {}",
        from, to, from, to));
  const std::uint64_t g = std::gcd(from, to);
  const std::uint64_t in_unit = from / g, out_unit = to / g;
  // 48000 to 44100 Hz has g = 300 and units 160 and 147, so k = ceil(51.2) = 52 and a block is
  // 8320 frames in and 7644 out. Whole multiples of both units keep the ratio exact, so no
  // fractional position builds up between blocks.
  const auto k = static_cast<std::uint64_t>(std::max(1.0f, std::ceil(float(kChunk) / float(in_unit))));
  const std::uint64_t nin = k * in_unit, nout = k * out_unit;
  // Checked before anything is allocated. The limit also keeps the transform length, twice the
  // block, within 2^22, which fits the int that FFTW takes.
  if (nin > kMaxBlock || nout > kMaxBlock)
    throw AudioError(fmt::format("Can't resample {} → {} Hz: a block of {} → {} frames is too large", from, to, nin,
                                 nout));
  nin_ = nin;
  nout_ = nout;
  // When the output block is not longer than the input block, bins 0 to nout_ - 1 are kept and the
  // output's Nyquist bin is left out. When upsampling, all nin_ + 1 input bins are kept.
  kept_bins_ = nin_ < nout_ ? nin_ + 1 : nout_;
  // The cut-off is relative to the input's Nyquist frequency, so downsampling scales it by nout_ /
  // nin_.
  cutoff_ = nin_ > nout_ ? cutoff_for(float(nout_)) * float(nout_) / float(nin_) : cutoff_for(float(nin_));

  in_plan_ = &real_fft_plan_64(2 * nin_);
  out_plan_ = &real_fft_plan_64(2 * nout_);

  // Taps: a windowed sinc of nin_ points, unit gain at 0 Hz.
  std::vector<double> taps(nin_);
  const double pi = 3.14159265358979323846;
  const double cut = cutoff_;
  const std::int64_t centre = static_cast<std::int64_t>(nin_ / 2);
  double sum = 0;
  for (std::size_t n = 0; n < nin_; ++n) {
    const double t = double(n) / double(nin_);
    // The window peaks at 1 for t = 0.5, where the four coefficients add up with the same sign.
    const double bh = 0.35875 - 0.48829 * std::cos(2 * pi * t) + 0.14128 * std::cos(4 * pi * t) -
                      0.01168 * std::cos(6 * pi * t);
    const double x = double(static_cast<std::int64_t>(n) - centre) * cut;
    // The centre tap would be 0 / 0, so the limit value 1 is used.
    const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
    taps[n] = bh * bh * sinc;
    sum += taps[n];
  }
  auto padded = fft_alloc_real_64(2 * nin_);
  std::fill_n(padded.get(), 2 * nin_, 0.0);
  for (std::size_t n = 0; n < nin_; ++n) padded[n] = taps[n] / sum;
  filter_ = fft_alloc_complex_64(nin_ + 1);
  in_plan_->forward_into(padded.get(), filter_.get());
  // FFTW's transforms are unnormalised. Dividing by the forward length alone keeps the amplitude,
  // whatever the inverse length is.
  const double scale = 1.0 / double(2 * nin_);
  for (std::size_t b = 0; b <= nin_; ++b) {
    filter_[b][0] *= scale;
    filter_[b][1] *= scale;
  }

  // Enough blocks side by side to give every processor one, within a few
  // megabytes per channel.
  if (batch == 0) {
    const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    // Rounds up: 8 workers and 2 channels give 4 blocks per channel. The memory bound and the cap
    // of 8 can only lower that, and at least one block remains.
    const std::size_t per_channel = (workers + std::max<std::size_t>(channels, 1) - 1) / std::max<std::size_t>(channels, 1);
    const std::size_t slot_bytes = (2 * nin_ + 3 * nout_) * sizeof(double) + (nin_ + nout_ + 2) * sizeof(fftw_complex);
    const std::size_t by_memory = std::max<std::size_t>(1, (std::size_t(4) << 20) / slot_bytes);
    batch = std::clamp<std::size_t>(per_channel, 1, std::min<std::size_t>(by_memory, 8));
  }
  batch_ = batch;
  channels_.resize(channels);
  for (auto& ch : channels_) {
    ch.tail.assign(nout_, 0.0);
    ch.slots.resize(batch_);
    for (auto& slot : ch.slots) {
      slot.input = fft_alloc_real_64(2 * nin_);
      std::fill_n(slot.input.get(), 2 * nin_, 0.0);
      slot.result = fft_alloc_real_64(2 * nout_);
      slot.output.assign(nout_, 0.0);
      slot.spectrum = fft_alloc_complex_64(nin_ + 1);
      slot.shaped = fft_alloc_complex_64(nout_ + 1);
    }
  }
}

// Touches only its own slot, so calls on different slots may run at once. The zero half leaves
// room for the filter's ring-out: nin_ samples through nin_ taps give 2 * nin_ - 1 values, which
// would otherwise wrap around onto the block's start.
void FftResampler::filter_block(Slot& slot) const {
  std::fill(slot.input.get() + nin_, slot.input.get() + 2 * nin_, 0.0);
  fftw_complex* spectrum = slot.spectrum.get();
  fftw_complex* shaped = slot.shaped.get();
  in_plan_->forward_into(slot.input.get(), spectrum);
  for (std::size_t b = 0; b < kept_bins_; ++b) {
    const double re = spectrum[b][0], im = spectrum[b][1];
    const double fr = filter_[b][0], fi = filter_[b][1];
    shaped[b][0] = re * fr - im * fi;
    shaped[b][1] = re * fi + im * fr;
  }
  // The inverse transform overwrote this array on the previous use, so the bins above the kept
  // ones must be cleared each time.
  for (std::size_t b = kept_bins_; b <= nout_; ++b) shaped[b][0] = shaped[b][1] = 0.0;
  out_plan_->inverse_into(shaped, slot.result.get());
}

void FftResampler::process(std::size_t blocks) {
  blocks = std::min(blocks, batch_);
  const std::size_t channels = channels_.size();
  // Blocks share nothing but the plans and the filter, both only read.
  if (blocks * channels == 1) {
    filter_block(channels_[0].slots[0]);
  } else {
    // One flat index covers all pairs: with 2 channels, i = 5 is channel 1, slot 2.
    tbb::parallel_for(std::size_t{0}, blocks * channels,
                      [&](std::size_t i) { filter_block(channels_[i % channels].slots[i / channels]); });
  }
  for (auto& ch : channels_) {
    // Must run serially in slot order, because each block adds the second half left by the block
    // before it and then replaces the tail with its own.
    for (std::size_t b = 0; b < blocks; ++b) {
      Slot& slot = ch.slots[b];
      const double* r = slot.result.get();
      for (std::size_t n = 0; n < nout_; ++n) slot.output[n] = r[n] + ch.tail[n];
      std::copy(r + nout_, r + 2 * nout_, ch.tail.begin());
    }
  }
}

void FftResampler::zero_input_from(std::size_t count) {
  for (auto& ch : channels_) {
    double* in = ch.slots[slot_].input.get();
    std::fill(in + std::min(count, nin_), in + nin_, 0.0);
  }
}

void resample_stream(FftResampler& resampler, std::uint64_t frames, std::uint64_t expected, const ResampleFill& fill,
                     const ResampleEmit& emit) {
  const std::size_t nin = resampler.block_in(), nout = resampler.block_out();
  const std::uint64_t delay = resampler.delay();
  // The first `delay` output frames are dropped, so that many more must be produced. For 48000
  // frames from 48000 to 44100 Hz, need = 44100 + 3822 = 47922, which takes 7 blocks of 7644.
  const std::uint64_t need = expected + delay;
  std::uint64_t produced = 0, position = 0;
  while (produced < need) {
    // Fill as many slots as the output still needs blocks, in order.
    std::size_t blocks = 0;
    for (std::uint64_t planned = produced; blocks < resampler.batch() && planned < need; ++blocks, planned += nout) {
      const std::uint64_t at = position + blocks * nin;
      // Zero once the input has run out; those slots are still processed as silence to flush the
      // filter's tail.
      const std::size_t count =
          at < frames ? static_cast<std::size_t>(std::min<std::uint64_t>(nin, frames - at)) : 0;
      resampler.select(blocks);
      if (count) fill(resampler, at, count);
      resampler.zero_input_from(count);
    }
    resampler.process(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      resampler.select(b);
      // Clips the block to [delay, need). In the same example the first block emits 3822 frames
      // from offset 3822 and the seventh its first 2058, 44100 in total.
      const std::uint64_t lo = std::max(produced, delay), hi = std::min(produced + nout, need);
      if (lo < hi) emit(resampler, static_cast<std::size_t>(lo - produced), static_cast<std::size_t>(hi - lo));
      produced += nout;
      position += nin;
    }
  }
  resampler.select(0);
}

}  // namespace orvane::audio
