// The band-limited resampler behind every downsampled file: a synchronous
// FFT overlap-add resampler with fixed-size input blocks. Its block sizes,
// cut-off, window, taps and delay decide every sample written, so they are
// fixed here:
//   g = gcd(from, to); k = ceil(8192 / (from / g)) (at least 1);
//   block_in = k * from / g input frames, block_out = k * to / g output frames;
//   cut-off c(N) = 1 / (1 + 13.745203/N + 121.73533/N^2 + 5964.163/N^3) of
//   the input's Nyquist frequency, c(block_out) * block_out / block_in when
//   downsampling; block_in taps of a windowed sinc (squared four-term
//   Blackman-Harris) normalised to unit gain at 0 Hz; delay block_out / 2.
// All of it is computed in 64-bit floats. resample_stream drives it over a
// whole input of known length and hands out exactly the expected number of
// output frames with the delay removed, holding only one batch of blocks per
// channel in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/resample/fftw_plans.h"

namespace orvane::audio {

// (frames * to + from / 2) / from in 128-bit arithmetic: the exact rate
// ratio rounded half up. from must not be 0.
std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

class FftResampler {
 public:
  // Throws AudioError "Can't resample {} → {} Hz: {}" when a rate is 0 or
  // the block would be unreasonably large. Works in double precision.
  // `batch` blocks (0: enough to keep the processors busy) are filtered side
  // by side; the samples do not depend on it.
  FftResampler(std::uint32_t from, std::uint32_t to, std::size_t channels, std::size_t batch = 0);

  std::size_t block_in() const { return nin_; }
  std::size_t block_out() const { return nout_; }
  std::size_t delay() const { return nout_ / 2; }
  float cutoff() const { return cutoff_; }
  std::size_t batch() const { return batch_; }

  // The block slot that input(), zero_input_from() and output() address.
  void select(std::size_t slot) { slot_ = slot; }
  // The input block of channel c in the selected slot (block_in() values) to
  // fill before process().
  double* input(std::size_t c) { return channels_[c].slots[slot_].input.get(); }
  // Zeroes frames [count, block_in()) of every channel's selected input block.
  void zero_input_from(std::size_t count);
  std::size_t channels() const { return channels_.size(); }
  // Filters and resamples the blocks in slots [0, blocks) of every channel,
  // side by side on the work pool, then overlap-adds them in slot order:
  // afterwards output(c) of each of those slots holds its block_out() frames.
  void process(std::size_t blocks = 1);
  const double* output(std::size_t c) const { return channels_[c].slots[slot_].output.data(); }

 private:
  struct Slot {
    DoubleArray input;        // 2 * nin: the block, then zero padding
    DoubleArray result;       // 2 * nout: inverse transform
    std::vector<double> output;  // nout
    Complex64Array spectrum;  // nin + 1 bins
    Complex64Array shaped;    // nout + 1 bins
  };
  struct Channel {
    std::vector<Slot> slots;
    std::vector<double> tail;  // nout: overlap carried to the next block
  };
  void filter_block(Slot& slot) const;

  std::size_t nin_ = 0, nout_ = 0, kept_bins_ = 0, batch_ = 1, slot_ = 0;
  float cutoff_ = 0;
  const RealFftPlan64* in_plan_ = nullptr;
  const RealFftPlan64* out_plan_ = nullptr;
  Complex64Array filter_;  // nin + 1 bins, already scaled by 1 / (2 * nin)
  std::vector<Channel> channels_;
};

// Feeds `frames` input frames, then silence, through a resampler and hands
// out exactly resampled_length(frames, from, to) output frames aligned with
// the input (the delay removed), front to back in runs of at most one block.
//   fill(resampler, start, count): write input frames [start, start+count) of
//     every channel into resampler.input(c)[0 .. count); the rest of the
//     block is zeroed by the driver;
//   emit(resampler, offset, count): output frames [offset, offset+count) of
//     resampler.output(c) are the next count frames of the result.
using ResampleFill = std::function<void(FftResampler&, std::uint64_t start, std::size_t count)>;
using ResampleEmit = std::function<void(const FftResampler&, std::size_t offset, std::size_t count)>;
void resample_stream(FftResampler& resampler, std::uint64_t frames, std::uint64_t expected,
                     const ResampleFill& fill, const ResampleEmit& emit);

}  // namespace orvane::audio
