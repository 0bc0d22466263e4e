/*
 * Moves samples from stored bytes through the resampler and back to stored bytes. One routine does
 * the conversion through two callbacks: for each block the resampler asks for, it reads
 * interleaved bytes and spreads them over per-channel inputs, then interleaves the outputs again,
 * adding dither where the layout needs it. The in-memory form is the same routine with callbacks
 * over a span and a vector, so both give the same bytes.
 */
#include "audio/downsample/resample_pcm.h"

#include <algorithm>
#include <cstring>

#include "audio/resample/fft_resampler.h"

namespace orvane::audio {

namespace {

// One step of the stored sample for 8- and 16-bit integers; 0 (no dither)
// for wider integers and floats.
double dither_amplitude(const PcmLayout& layout) {
  if (layout.kind != PcmKind::Int) return 0.0;
  if (layout.unsigned8) return 1.0 / 128.0;
  // Full scale is 1.0, so a 16-bit step is 1 / 2^15 = 1/32768.
  if (layout.bytes == 1 || layout.bytes == 2) return 1.0 / double(std::uint64_t(1) << (8 * layout.bytes - 1));
  return 0.0;
}

// Zero maps to zero, so the seed must be nonzero or the dither would vanish.
std::uint64_t xorshift(std::uint64_t s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

}  // namespace

std::uint64_t resampled_frame_count(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  return frames == 0 || from == 0 ? 0 : resampled_length(frames, from, to);
}

void resample_pcm_stream(const PcmRead& read, std::size_t channels, const PcmLayout& layout, std::uint64_t frames,
                         std::uint32_t from, std::uint32_t to, const PcmWrite& write) {
  // Returns before the resampler is built, so empty input writes nothing and its rates are not
  // looked at.
  if (channels == 0 || frames == 0) return;
  const std::size_t w = layout.width(), stride = channels * w;
  FftResampler resampler(from, to, channels);
  const std::uint64_t expected = resampled_length(frames, from, to);
  const double amplitude = dither_amplitude(layout);
  constexpr double kUnit = 1.0 / 9007199254740992.0;  // 2^-53
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint8_t> in_bytes, out_bytes;
  resample_stream(
      resampler, frames, expected,
      [&](FftResampler& r, std::uint64_t start, std::size_t count) {
        in_bytes.resize(count * stride);
        // The resampler counts in frames, the callback in bytes: for 16-bit stereo the stride is
        // 4, so frame 1000 is read at byte 4000.
        read(start * stride, in_bytes);
        for (std::size_t c = 0; c < channels; ++c) {
          double* dst = r.input(c);
          const std::uint8_t* p = in_bytes.data() + c * w;
          for (std::size_t f = 0; f < count; ++f, p += stride) dst[f] = read_pcm_samples(layout, p);
        }
      },
      [&](const FftResampler& r, std::size_t offset, std::size_t count) {
        out_bytes.assign(count * stride, 0);
        std::uint8_t* p = out_bytes.data();
        for (std::size_t f = 0; f < count; ++f) {
          for (std::size_t c = 0; c < channels; ++c, p += w) {
            double v = r.output(c)[offset + f];
            if (amplitude != 0.0) {
              // The difference of two uniform draws in [0, 1) is triangular between -1 and 1
              // steps. The state runs on across blocks, frame by frame and channel by channel, so
              // changing this order changes the output bytes.
              const std::uint64_t s1 = xorshift(state), s2 = xorshift(s1);
              state = s2;
              v += (double(s1 >> 11) * kUnit - double(s2 >> 11) * kUnit) * amplitude;
            }
            write_pcm_samples(layout, p, v);
          }
        }
        write(out_bytes);
      });
}

std::pair<std::vector<std::uint8_t>, std::uint64_t> resample_pcm_bytes(std::span<const std::uint8_t> bytes,
                                                                       std::size_t channels, const PcmLayout& layout,
                                                                       std::uint64_t frames, std::uint32_t from,
                                                                       std::uint32_t to) {
  std::vector<std::uint8_t> out;
  // Zero channels must give zero frames here, to match the stream's early return.
  const std::uint64_t new_frames = channels == 0 ? 0 : resampled_frame_count(frames, from, to);
  out.reserve(new_frames * channels * layout.width());
  // The copy has no bounds check: bytes must hold at least frames * channels * width bytes.
  resample_pcm_stream(
      [&](std::uint64_t offset, std::span<std::uint8_t> dst) { std::memcpy(dst.data(), bytes.data() + offset, dst.size()); },
      channels, layout, frames, from, to,
      [&](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
  return {std::move(out), new_frames};
}

}  // namespace orvane::audio
