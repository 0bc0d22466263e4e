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
// resample_stream drives it over a whole input of known length and hands out
// exactly the expected number of output frames with the delay removed,
// holding only one block per channel in memory.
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
  // the block would be unreasonably large.
  FftResampler(std::uint32_t from, std::uint32_t to, std::size_t channels);

  std::size_t block_in() const { return nin_; }
  std::size_t block_out() const { return nout_; }
  std::size_t delay() const { return nout_ / 2; }
  float cutoff() const { return cutoff_; }

  // The input block of channel c (block_in() floats) to fill before process().
  float* input(std::size_t c) { return channels_[c].input.get(); }
  // Zeroes frames [count, block_in()) of every channel's input block.
  void zero_input_from(std::size_t count);
  std::size_t channels() const { return channels_.size(); }
  // Filters and resamples one block of every channel (the channels side by
  // side on the work pool); afterwards output(c) holds block_out() frames
  // (overlap-added with the previous block).
  void process();
  const float* output(std::size_t c) const { return channels_[c].output.data(); }

 private:
  struct Channel {
    FloatArray input;   // 2 * nin: the block, then zero padding
    FloatArray result;  // 2 * nout: inverse transform
    std::vector<float> output;  // nout
    std::vector<float> tail;    // nout: overlap carried to the next block
    ComplexArray spectrum;      // nin + 1 bins
    ComplexArray shaped;        // nout + 1 bins
  };
  void process_channel(Channel& ch) const;

  std::size_t nin_ = 0, nout_ = 0, kept_bins_ = 0;
  float cutoff_ = 0;
  const RealFftPlan* in_plan_ = nullptr;
  const RealFftPlan* out_plan_ = nullptr;
  ComplexArray filter_;  // nin + 1 bins, already scaled by 1 / (2 * nin)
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
