// The FFT resampler: block sizes, exact output lengths, delay removal, unit
// gain, and its in-band agreement with sox (soxr) as an outside reference.
#include <gmock/gmock.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/resample/fft_resampler.h"
#include "audio/resample/resample_channels.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<double>>;

// Runs the conversion through the shared helper and hands back the text of the error it raised, so
// a test can compare the whole message.
std::string error_of(const Channels& in, std::uint32_t from, std::uint32_t to) {
  return test::error_of([&] { resample_channels(in, from, to); });
}

// The expected block_in values are the smallest multiple of from / g that reaches 8192, g being
// the greatest common divisor of the two rates. For 96000 → 44100, g is 300 and the ratio 320 :
// 147; 26 * 320 = 8320 frames go in and 26 * 147 = 3822 come out. Whole multiples keep the block
// boundaries exact in both rates. The delay is half the output block, here 1911.
TEST(FftResampler, BlockSizesCutoffAndDelay) {
  struct Case {
    std::uint32_t from, to;
    std::size_t nin, nout, delay;
  } cases[] = {
      {96000, 48000, 8192, 4096, 2048}, {96000, 44100, 8320, 3822, 1911}, {48000, 44100, 8320, 7644, 3822},
      {44100, 48000, 8232, 8960, 4480}, {48000, 48000, 8192, 8192, 4096},  {192000, 48000, 8192, 2048, 1024},
  };
  for (const auto& c : cases) {
    FftResampler r(c.from, c.to, 1);
    EXPECT_EQ(r.block_in(), c.nin) << c.from << " → " << c.to;
    EXPECT_EQ(r.block_out(), c.nout) << c.from << " → " << c.to;
    EXPECT_EQ(r.delay(), c.delay) << c.from << " → " << c.to;
  }
  // The cut-off is a fraction of the input's Nyquist frequency: the rate ratio 0.5 lowered
  // slightly, so the filter's slope ends near the new Nyquist frequency.
  EXPECT_NEAR(FftResampler(96000, 48000, 1).cutoff(), 0.4983, 5e-5);
  // A source rate without a common divisor: one block of from / g frames.
  EXPECT_EQ(FftResampler(96001, 48000, 1).block_in(), 96001u);
}

// The expected length is frames * to / from with a fraction going up: 3 frames at 96 kHz make 1.5,
// so 2, and 8192 * 3 + 5 = 24581 make 12290.5, so 12291. The last case also ends five frames into
// a fourth block, so a partly filled block has to be flushed.
TEST(ResampleChannels, ExactLengths) {
  struct Case {
    std::size_t frames;
    std::uint32_t from, to;
    std::size_t expected;
  } cases[] = {
      {3, 96000, 48000, 2}, {1, 48000, 44100, 1}, {960000, 96000, 48000, 480000}, {44100, 44100, 48000, 48000},
      {100000, 48000, 44100, 91875}, {7, 192000, 48000, 2}, {8192 * 3 + 5, 96000, 48000, 12291},
  };
  for (const auto& c : cases) {
    auto out = resample_channels({std::vector<double>(c.frames, 0.1)}, c.from, c.to);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), c.expected) << c.frames << " " << c.from << " → " << c.to;
  }
  // Channels of unequal length are cut to the shortest: 998 / 2 = 499 for both, where the first
  // alone would give 500.
  auto two = resample_channels({std::vector<double>(1000, 0.1), std::vector<double>(998, 0.2)}, 96000, 48000);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].size(), 499u);
  EXPECT_EQ(two[1].size(), 499u);
}

TEST(ResampleChannels, EmptyInputAndZeroRate) {
  EXPECT_TRUE(resample_channels({}, 96000, 48000).empty());
  auto empty = resample_channels({{}, {}}, 96000, 0);  // no frames: no resampler, no error
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_TRUE(empty[0].empty() && empty[1].empty());
  // One frame is enough to need a resampler, so the zero rate that passed unnoticed above is now
  // an error.
  EXPECT_EQ(error_of({{0.5}}, 48000, 0),
            "Can't resample 48000 → 0 Hz: Input and output sample rates must both be > 0. Provided input: 48000, "
            "provided output: 0");
}

// Frame 960 at 96 kHz is the same instant as frame 480 at 48 kHz. With the resampler's delay of
// 2048 frames left in, the peak would sit at 2528 instead.
TEST(ResampleChannels, ImpulseLandsOnTheScaledFrame) {
  std::vector<double> in(20000, 0.0);
  in[960] = 1.0;
  auto out = resample_channels({in}, 96000, 48000);
  ASSERT_EQ(out[0].size(), 10000u);
  // Compared by magnitude, because the filter rings below zero as well as above.
  auto peak = std::max_element(out[0].begin(), out[0].end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
  EXPECT_EQ(peak - out[0].begin(), 480);
  EXPECT_NEAR(*peak, 0.5, 0.01);  // half the energy: the band above 24 kHz is cut
}

TEST(ResampleChannels, UnitGainAtZeroHertz) {
  for (auto [from, to] : {std::pair{96000u, 48000u}, {48000u, 44100u}, {44100u, 48000u}}) {
    auto out = resample_channels({std::vector<double>(100000, 0.5)}, from, to);
    const std::size_t n = out[0].size();
    // The first and last tenth are left out because the filter reaches into the silence beyond the
    // signal there. A tenth is at least 5000 output frames in these cases, more than the largest
    // delay, 4480. The step of 97 is prime, so the checked frames fall at shifting places within
    // the blocks.
    for (std::size_t i = n / 10; i < n - n / 10; i += 97) ASSERT_NEAR(out[0][i], 0.5, 1e-5) << from << " → " << to << " at " << i;
  }
}

TEST(ResampleChannels, SameRateGivesTheInputBack) {
  std::vector<double> in(50000);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000.0);
  auto out = resample_channels({in}, 48000, 48000);
  ASSERT_EQ(out[0].size(), in.size());
  // Staying 5000 frames from either end exceeds the filter's reach of 4096 frames, half of the
  // 8192-frame block, so only the sine contributes to the checked samples.
  for (std::size_t i = 5000; i < 45000; i += 101) ASSERT_NEAR(out[0][i], in[i], 1e-4);
}

TEST(ResampleChannels, StreamedOutputEqualsOneBlockAtATimeForEveryChannel) {
  // Channels are independent: resampling them together gives the same as alone.
  std::vector<double> a(30000), b(30000);
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = std::sin(i * 0.01);
    b[i] = std::cos(i * 0.003) * 0.3;
  }
  auto both = resample_channels({a, b}, 48000, 44100);
  // Compared for exact equality, not within a tolerance: a channel's arithmetic must not depend on
  // how many others run beside it. At 8320 frames a block, 30000 frames span more than three
  // blocks, so state carried from one block to the next is covered too.
  EXPECT_EQ(both[0], resample_channels({a}, 48000, 44100)[0]);
  EXPECT_EQ(both[1], resample_channels({b}, 48000, 44100)[0]);
}

// Signal-to-noise of ours against sox's output over the middle of the file.
double snr_db(const std::vector<float>& reference, const std::vector<double>& ours, std::size_t skip) {
  double signal = 0, noise = 0;
  const std::size_t n = std::min(reference.size(), ours.size());
  // Written as i + skip < n because n - skip would wrap around for a short file. If nothing is
  // left to compare, the signal stays 0 and the result is minus infinity, which fails the caller's
  // check.
  for (std::size_t i = skip; i + skip < n; ++i) {
    signal += double(reference[i]) * reference[i];
    const double d = ours[i] - reference[i];
    noise += d * d;
  }
  // The floor of 1e-300 avoids dividing by zero when the outputs are identical. Noise is the plain
  // sample difference, so a wrong gain or a shift by one frame lowers the figure as well.
  return 10 * std::log10(signal / std::max(noise, 1e-300));
}

TEST(ResampleChannels, InBandAgreesWithSox) {
  if (!test::have_tool("sox")) GTEST_SKIP() << "sox not installed";
  test::TempDir dir;
  for (auto [from, to] : {std::pair{96000u, 48000u}, {48000u, 44100u}}) {
    const std::size_t frames = from * 2;
    AudioBuffer in;
    in.sample_rate = from;
    in.channels = 1;
    // Float samples avoid 16-bit rounding noise in the source file, which both sides would
    // otherwise have to resample. The four tones add up to at most 0.65, so nothing clips.
    in.sample_format = SampleFormat::Float32;
    in.samples.assign(1, std::vector<float>(frames));
    // Tones inside the pass band of both resamplers.
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = double(i) / from;
      in.samples[0][i] = float(0.2 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 3150 * t + 1) +
                               0.15 * std::sin(2 * M_PI * 12000 * t + 2) + 0.1 * std::sin(2 * M_PI * 19000 * t));
    }
    const fs::path src = dir / fmt::format("in{}.wav", from), ref = dir / fmt::format("sox{}.wav", to);
    codec_for_path(src)->encode_to_file(&in, src.native());
    const std::string cmd = fmt::format("sox '{}' -e floating-point -b 32 '{}' rate -v {} 2>&1", src.native(),
                                        ref.native(), to);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto [rate, sox] = decode_audio_file(ref);
    ASSERT_EQ(rate, to);
    // The same float values that were written to the file, widened without loss, so both
    // resamplers start from identical input.
    std::vector<double> wide(in.samples[0].begin(), in.samples[0].end());
    auto ours = resample_channels({wide}, from, to);
    EXPECT_EQ(ours[0].size(), sox[0].size());
    // Skips a tenth of a second at each end: 4800 or 4410 frames, beyond the filter's delay of
    // 2048 or 3822.
    const double snr = snr_db(sox[0], ours[0], to / 10);
    // 80 dB means the difference carries less than 1e-8 of the signal's power.
    EXPECT_GT(snr, 80.0) << from << " → " << to;
    RecordProperty(fmt::format("snr_{}_{}", from, to), fmt::format("{:.1f}", snr));
    std::printf("in-band SNR against sox, %u → %u Hz: %.1f dB\n", from, to, snr);
  }
}

}  // namespace
}  // namespace orvane::audio
