/*
 * Checks how alike two channels are judged to be, and whether that is enough to strip one of them.
 * Generated sines and noise go through a DualMonoAnalyzer, whose figures come out as
 * DualMonoStats; strip_refusal turns these into a refusal text, or into nothing when stripping is
 * allowed. The first tests look at the figures, the StripVerdict tests at the decision, partly on
 * statistics filled in by hand to reach exact limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/multimono/dual_mono_analyzer.h"
#include "audio/multimono/strip_mono.h"

using namespace orvane::audio;

namespace {

std::vector<float> sine(std::size_t n, float amp = 0.5f, double freq = 440.0, double rate = 48000.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amp * float(std::sin(2 * M_PI * freq * double(i) / rate));
  return v;
}
// A seed gives the same samples on each call, so two different seeds stand for two unrelated
// channels. The mean power is amp * amp / 3: about -10.8 dB for 0.5 and -64.8 dB for 0.001.
std::vector<float> noise(std::size_t n, unsigned seed, float amp = 0.5f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-amp, amp);
  std::vector<float> v(n);
  for (auto& x : v) x = d(g);
  return v;
}
// Takes its input by value, so the caller's channel is unchanged and can be paired with the scaled
// copy.
std::vector<float> scaled(std::vector<float> v, float k) {
  for (auto& x : v) x *= k;
  return v;
}

// Feeds everything in one call. The analyzer is moved into dual_mono_stats, so it cannot be fed
// again afterwards.
DualMonoStats analyse(const std::vector<std::vector<float>>& ch, std::uint32_t rate = 48000) {
  DualMonoAnalyzer a(ch.size(), rate);
  a.feed_planar(ch);
  return dual_mono_stats(std::move(a));
}

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

}  // namespace

// A channel that is a scaled copy of the other leaves no residual, whatever the factor: the
// inverted and half-level pairs both expect -inf.
TEST(DualMonoAnalyzer, TableOfChannelPairs) {
  const auto s = sine(48000);
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    bool bit_identical, inverted, stopped_early, one_side_silent;
    // Level of the second channel against the first: at half amplitude 20 * log10(0.5) = -6.0206.
    // With a silent side it is +infinity, whichever side that is.
    double level_db;
    // Index of the channel to keep: 1 when the left is silent, otherwise 0.
    std::uint64_t keep;
    bool residuals_silent;  // both residuals -inf
  } cases[] = {
      {"identical", {s, s}, true, false, false, false, 0.0, 0, true},
      {"inverted", {s, scaled(s, -1.0f)}, false, true, false, false, 0.0, 0, true},
      {"half level", {s, scaled(s, 0.5f)}, false, false, false, false, -6.0206, 0, true},
      {"left silent", {std::vector<float>(48000, 0.0f), s}, false, false, false, true, INFINITY, 1, true},
      {"right silent", {s, std::vector<float>(48000, 0.0f)}, false, false, false, true, INFINITY, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = analyse(c.channels);
    EXPECT_EQ(st.channels, 2u);
    EXPECT_EQ(st.frames, 48000u);
    EXPECT_EQ(st.bit_identical, c.bit_identical);
    EXPECT_EQ(st.inverted, c.inverted);
    EXPECT_EQ(st.stopped_early, c.stopped_early);
    EXPECT_EQ(st.one_side_silent, c.one_side_silent);
    EXPECT_EQ(st.keep_channel, c.keep);
    // Infinities need an exact comparison, because inf - inf is NaN and no tolerance covers that.
    if (std::isinf(c.level_db))
      EXPECT_EQ(st.level_diff_db, c.level_db);
    else
      EXPECT_NEAR(st.level_diff_db, c.level_db, 1e-3);
    if (c.residuals_silent) {
      EXPECT_EQ(st.worst_residual_db, kNegInf);
      EXPECT_EQ(st.mean_residual_db, kNegInf);
    }
  }
  EXPECT_NEAR(analyse({s, scaled(s, -1.0f)}).max_abs_diff, 1.0, 1e-6);  // twice the peak
}

TEST(DualMonoAnalyzer, UnrelatedNoiseStopsAtTheFirstBlock) {
  auto st = analyse({noise(48000, 1), noise(48000, 2)});
  EXPECT_TRUE(st.stopped_early);
  // One block is a tenth of a second, 48000 / 10 = 4800 frames, and the frame count stops there. A
  // residual near 0 dB means that scaling one channel explains almost nothing of the other.
  EXPECT_EQ(st.frames, 4800u);
  EXPECT_NEAR(st.worst_residual_db, 0.0, 1.0);
  // Too quiet to judge (-50 dB mean power): never stops.
  auto quiet = analyse({noise(48000, 1, 0.001f), noise(48000, 2, 0.001f)});
  EXPECT_FALSE(quiet.stopped_early);
  EXPECT_EQ(quiet.frames, 48000u);
}

TEST(DualMonoAnalyzer, OneChannelAndBlockLengths) {
  auto st = analyse({sine(1000)});
  EXPECT_EQ(st.channels, 1u);
  EXPECT_TRUE(st.bit_identical);
  EXPECT_EQ(st.level_diff_db, 0.0);
  EXPECT_EQ(st.worst_residual_db, kNegInf);
  EXPECT_EQ(st.mean_residual_db, kNegInf);
  EXPECT_FALSE(st.inverted || st.stopped_early || st.one_side_silent);
  // Asking for zero channels is treated as asking for one.
  EXPECT_EQ(DualMonoAnalyzer(0, 48000).channels(), 1u);

  // 44.1 kHz: blocks of 4410 frames.
  EXPECT_EQ(analyse({noise(44100, 3), noise(44100, 4)}, 44100).frames, 4410u);
  // 20 Hz: blocks of 2 frames. 8 Hz: 1 frame per block, which a scaled copy
  // always explains, so unrelated channels never stop the analysis.
  EXPECT_EQ(analyse({noise(100, 3), noise(100, 4)}, 20).frames, 2u);
  auto one = analyse({noise(100, 3), noise(100, 4)}, 8);
  EXPECT_FALSE(one.stopped_early);
  EXPECT_EQ(one.frames, 100u);
}

TEST(DualMonoAnalyzer, SplittingTheFeedDoesNotChangeTheResult) {
  auto a = sine(30000), b = scaled(sine(30000), 0.9f);
  // Disturbs each seventh sample, so the residuals are finite and the comparison below is not just
  // between infinities.
  for (std::size_t i = 0; i < b.size(); i += 7) b[i] += 0.001f;
  DualMonoAnalyzer whole(2, 48000);
  whole.feed_planar(std::vector<std::vector<float>>{a, b});
  auto expect = dual_mono_stats(std::move(whole));

  DualMonoAnalyzer parts(2, 48000);
  // Steps of 777 frames do not line up with the 4800-frame blocks, so blocks are filled across
  // several calls. The last step brings 474 frames, and the 30000 frames end in a partial block of
  // 1200.
  for (std::size_t f0 = 0; f0 < 30000; f0 += 777) {
    std::vector<float> inter;
    for (std::size_t i = f0; i < std::min<std::size_t>(f0 + 777, 30000); ++i) {
      inter.push_back(a[i]);
      inter.push_back(b[i]);
    }
    // The extra sample must be dropped at the end of its own call. Carried over, it would shift
    // the next call by one sample and swap the channels.
    inter.push_back(0.25f);  // a trailing partial frame is ignored
    parts.feed_interleaved(inter);
  }
  auto got = dual_mono_stats(std::move(parts));
  EXPECT_EQ(got.frames, expect.frames);
  // Compared without a tolerance: the sums have to be built up in the same order however the feed
  // is divided, or rounding would show here.
  EXPECT_EQ(got.max_abs_diff, expect.max_abs_diff);
  EXPECT_EQ(got.level_diff_db, expect.level_diff_db);
  EXPECT_EQ(got.worst_residual_db, expect.worst_residual_db);
  EXPECT_EQ(got.mean_residual_db, expect.mean_residual_db);
}

TEST(StripVerdict, IdenticalEnoughOrRefused) {
  const auto s = sine(48000);
  EXPECT_FALSE(strip_refusal(analyse({s, s})));
  EXPECT_FALSE(strip_refusal(analyse({std::vector<float>(48000, 0.0f), s})));
  // Differences up to 0.0001 pass even with a residual above -50 dB.
  auto quiet = sine(48000, 0.001f), near = quiet;
  // Each added step stays under the 0.0001 limit, yet its mean power, 0.5 * 0.00009 squared, is
  // just about 21 dB below that of the 0.001 sine.
  for (std::size_t i = 0; i < near.size(); i += 2) near[i] += 0.00009f;
  auto st = analyse({quiet, near});
  EXPECT_GT(st.worst_residual_db, -50.0);
  EXPECT_FALSE(strip_refusal(st));
  auto inverted = strip_refusal(analyse({s, scaled(s, -1.0f)}));
  ASSERT_TRUE(inverted);
  // The figure in the text is the residual, which is -inf for an inverted copy. The refusal comes
  // from the inversion, not from that number.
  EXPECT_EQ(*inverted, "Channels are not identical (difference -inf dB, limit -50.0 dB); refusing to strip");
  EXPECT_TRUE(strip_refusal(analyse({noise(48000, 1), noise(48000, 2)})));
}

TEST(StripVerdict, TableOfStatistics) {
  struct Case {
    const char* name;
    bool bit_identical, one_side_silent, stopped_early, inverted;
    double max_abs_diff, worst_residual_db;
    bool strips;
  } cases[] = {
      {"bit identical, even after an early stop", true, false, true, false, 1.0, 0.0, true},
      {"one side silent, even after an early stop", false, true, true, false, 1.0, 0.0, true},
      {"difference at the limit", false, false, false, true, 0.0001, 0.0, true},
      {"difference above the limit, residual at -50", false, false, false, false, 0.01, -50.0, true},
      {"residual above -50", false, false, false, false, 0.01, -49.9, false},
      {"inverted rules out the residual test", false, false, false, true, 0.01, -200.0, false},
      {"stopped early rules out both tests", false, false, true, false, 0.00001, -200.0, false},
  };
  for (const auto& c : cases) {
    DualMonoStats st;
    st.channels = 2;
    st.bit_identical = c.bit_identical;
    st.one_side_silent = c.one_side_silent;
    st.stopped_early = c.stopped_early;
    st.inverted = c.inverted;
    st.max_abs_diff = c.max_abs_diff;
    st.worst_residual_db = c.worst_residual_db;
    EXPECT_EQ(!strip_refusal(st), c.strips) << c.name;
  }
  DualMonoStats st;
  // Set to false by hand, because identical channels would pass before the difference and residual
  // are looked at.
  st.bit_identical = false;
  st.max_abs_diff = 0.5;
  st.worst_residual_db = -12.345;
  // The residual is printed with one decimal, -12.345 as -12.3. An empty result compares unequal
  // to the text, so a missing refusal fails here too.
  EXPECT_EQ(strip_refusal(st), "Channels are not identical (difference -12.3 dB, limit -50.0 dB); refusing to strip");
}
