// The resampler computes in 64-bit floats: a few output samples of a 96 kHz
// → 48 kHz conversion, worked out here straight from the filter's
// definition (its taps, the spectrum of one zero-padded block, the bins
// kept and the inverse transform written as sums), agree to far better than
// single precision could give.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio/resample/resample_channels.h"

namespace orvane::audio {
namespace {

TEST(ResamplePrecision, OutputSamplesMatchTheFilterWorkedOutInDoublePrecision) {
  constexpr std::size_t nin = 8192, nout = 4096, delay = nout / 2;
  constexpr double pi = 3.14159265358979323846;
  // Sixteen samples in the first block; silence elsewhere.
  std::vector<double> input(20000, 0.0);
  std::vector<std::pair<std::size_t, double>> pulses;
  std::uint32_t seed = 12345;
  for (std::size_t k = 0; k < 16; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const double v = double(seed >> 8) / double(1u << 24) - 0.5;
    pulses.emplace_back(2100 + 7 * k, v);
    input[2100 + 7 * k] = v;
  }

  // The cut-off, in single precision as defined, then the taps.
  const float n = float(nout);
  const float c = 1.0f / (1.0f + 13.745203f / n + 121.73533f / (n * n) + 5964.163f / (n * n * n));
  const double cutoff = double(c * float(nout) / float(nin));
  std::vector<double> taps(nin);
  double sum = 0;
  for (std::size_t i = 0; i < nin; ++i) {
    const double t = double(i) / double(nin);
    const double w = 0.35875 - 0.48829 * std::cos(2 * pi * t) + 0.14128 * std::cos(4 * pi * t) -
                     0.01168 * std::cos(6 * pi * t);
    const double x = (double(i) - double(nin / 2)) * cutoff;
    taps[i] = w * w * (x == 0 ? 1.0 : std::sin(pi * x) / (pi * x));
    sum += taps[i];
  }
  for (auto& t : taps) t /= sum;

  // Spectrum of the block padded to 2 * nin, times the taps' spectrum over
  // 2 * nin, for the nout bins kept.
  const std::size_t m = 2 * nin;
  std::vector<std::complex<double>> twiddle(m);
  for (std::size_t i = 0; i < m; ++i) twiddle[i] = std::polar(1.0, -2 * pi * double(i) / double(m));
  std::vector<std::complex<double>> shaped(nout);
  for (std::size_t b = 0; b < nout; ++b) {
    std::complex<double> h = 0, x = 0;
    for (std::size_t i = 0; i < nin; ++i) h += taps[i] * twiddle[(b * i) % m];
    for (const auto& [at, v] : pulses) x += v * twiddle[(b * at) % m];
    shaped[b] = x * h / double(m);
  }
  // The inverse real transform of length 2 * nout at output frame j.
  auto block_output = [&](std::size_t j) {
    double r = shaped[0].real();
    for (std::size_t b = 1; b < nout; ++b)
      r += 2 * (shaped[b] * std::polar(1.0, 2 * pi * double((b * j) % (2 * nout)) / double(2 * nout))).real();
    return r;
  };

  const auto out = resample_channels({input}, 96000, 48000);
  ASSERT_EQ(out[0].size(), 10000u);
  double loudest = 0;
  for (std::size_t i : {1000u, 1040u, 1049u, 1050u, 1053u, 1060u, 1075u, 1090u, 1100u, 1200u}) {
    const double expected = block_output(i + delay);
    loudest = std::max(loudest, std::fabs(expected));
    // Single precision is off by about 1e-8 here; double by about 1e-16.
    EXPECT_NEAR(out[0][i], expected, 1e-12) << "output frame " << i;
  }
  EXPECT_GT(loudest, 0.05);  // the pinned frames carry the pulses' sound
}

}  // namespace
}  // namespace orvane::audio
