// The mono resampler to the fingerprint rate: window sizes, output counts
// that stored fingerprints depend on, and streamed pushes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/sinc_resampler.h"

namespace orvane::analysis {
namespace {

TEST(SincResampler, HalfWidthFollowsTheRateRatio) {
  struct Case {
    std::uint32_t rate;
    std::size_t k;
  };
  // The half width is eight times the rate ratio, rounded up, and at least 8. For 44.1 kHz, 8 *
  // 44,100 / 5,512 is just over 64 and gives 65; for 4 kHz it would be 6 and is raised to 8.
  for (const Case c : {Case{48'000, 70}, Case{44'100, 65}, Case{8'000, 12}, Case{4'000, 8}, Case{5'512, 8}}) {
    SincResampler r(c.rate, 5512);
    EXPECT_EQ(r.half_width(), c.k) << c.rate;
    EXPECT_EQ(r.taps_per_row(), 2 * c.k) << c.rate;
  }
}

TEST(SincResampler, OutputCountsAccumulateThePosition) {
  struct Case {
    std::uint32_t rate;
    std::size_t in, out;
  };
  // Ten seconds at 44.1 kHz hold exactly 55,120 output steps, but the summed position carries
  // rounding error and ends just short of the input's end, so one more sample comes out. Working
  // out each position afresh could change this count.
  for (const Case c : {Case{48'000, 480'000, 55'120}, Case{44'100, 441'000, 55'121}, Case{5'512, 1000, 1000},
                       Case{11'024, 10, 5}, Case{48'000, 1, 1}, Case{48'000, 0, 0}}) {
    SincResampler r(c.rate, 5512);
    std::vector<float> in(c.in, 0.25f), out;
    r.push(in, out);
    r.finish(out);
    EXPECT_EQ(out.size(), c.out) << c.rate << " Hz, " << c.in << " samples";
  }
}

TEST(SincResampler, PiecesGiveTheSameOutputAsOnePushAndKeepLittleHistory) {
  std::vector<float> in(96'000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48'000.0));
  SincResampler whole(48'000, 5512);
  std::vector<float> a;
  whole.push(in, a);
  whole.finish(a);

  SincResampler pieces(48'000, 5512);
  std::vector<float> b;
  std::size_t max_history = 0;
  for (std::size_t at = 0; at < in.size(); at += 1000) {
    pieces.push(std::span<const float>(in).subspan(at, std::min<std::size_t>(1000, in.size() - at)), b);
    max_history = std::max(max_history, pieces.history_size());
  }
  pieces.finish(b);
  // The comparison is exact, so where the input is cut must not alter even the last bit of a
  // sample.
  EXPECT_EQ(a, b);
  // The bound is one piece, a full window and a little slack: 1000 + 140 + 16 samples. It holds
  // however long the input is.
  EXPECT_LE(max_history, 1000 + 2 * pieces.half_width() + 16);
}

TEST(SincResampler, ConstantInputStaysConstantIncludingTheEdges) {
  SincResampler r(44'100, 5512);
  std::vector<float> in(44'100, 0.5f), out;
  r.push(in, out);
  r.finish(out);
  ASSERT_FALSE(out.empty());
  // Near both ends the window reaches past the input. If the absent samples simply counted as
  // zeros, the output would sag there.
  for (float v : out) ASSERT_NEAR(v, 0.5f, 1e-5f);
}

TEST(SincResampler, ToneBelowTheCutoffKeepsItsLevelAndToneAboveIsRemoved) {
  auto level_of = [](double hz) {
    SincResampler r(48'000, 5512);
    std::vector<float> in(48'000), out;
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48'000.0));
    r.push(in, out);
    r.finish(out);
    float peak = 0;
    // 200 outputs are skipped at each end to keep edge effects out of the peak. The addition on
    // the left of the test avoids unsigned wrap-around for short outputs.
    for (std::size_t i = 200; i + 200 < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
    return peak;
  };
  EXPECT_NEAR(level_of(1000.0), 1.0f, 0.02f);
  // The output rate can carry tones up to 2,756 Hz. Without the filter, 6,000 Hz would fold down
  // to 488 Hz at full level.
  EXPECT_LT(level_of(6000.0), 0.01f);
}

}  // namespace
}  // namespace orvane::analysis
