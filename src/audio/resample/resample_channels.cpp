/*
 * Runs whole in-memory channels through resample_stream. One callback copies input frames into the
 * selected block, the other appends each emitted run to the output vectors, so the runs must
 * arrive front to back.
 */
#include "audio/resample/resample_channels.h"

#include <algorithm>

#include "audio/resample/fft_resampler.h"

namespace orvane::audio {

std::vector<std::vector<double>> resample_channels(const std::vector<std::vector<double>>& channels,
                                                   std::uint32_t from, std::uint32_t to) {
  std::vector<std::vector<double>> out(channels.size());
  if (channels.empty()) return out;
  // Frames beyond the shortest channel are ignored, so the copies below stay within every channel.
  std::size_t frames = channels.front().size();
  for (const auto& ch : channels) frames = std::min(frames, ch.size());
  // Returns before the resampler is built, so the rates are not checked for empty input.
  if (frames == 0) return out;
  FftResampler resampler(from, to, channels.size());
  const std::uint64_t expected = resampled_length(frames, from, to);
  for (auto& ch : out) ch.reserve(expected);
  resample_stream(
      resampler, frames, expected,
      [&](FftResampler& r, std::uint64_t start, std::size_t count) {
        for (std::size_t c = 0; c < channels.size(); ++c)
          std::copy_n(channels[c].begin() + std::ptrdiff_t(start), count, r.input(c));
      },
      [&](const FftResampler& r, std::size_t offset, std::size_t count) {
        for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), r.output(c) + offset, r.output(c) + offset + count);
      });
  return out;
}

}  // namespace orvane::audio
