// Fingerprint extraction: frame counts, band layout, the bits of silence and
// of a steady tone, and the weak-bit store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "analysis/fingerprint.h"

namespace orvane::analysis {
namespace {

std::vector<float> sine(std::size_t n, double hz, double amplitude = 1.0, double rate = 5512.0) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return x;
}

// Noise from a linear congruential generator, rounded to 32-bit floats: the
// samples fingerprint_reference.py makes.
std::vector<float> lcg_noise(std::size_t n, std::uint32_t state = 12345, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (auto& v : x) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
  }
  return x;
}

TEST(Fingerprint, FrameCountsFollowTheSignalLength) {
  struct Case {
    std::size_t samples, subs, loud_words, weak_bytes, weak_per_frame;
  };
  for (const Case c : {Case{2047, 0, 0, 0, 0}, Case{2048, 0, 0, 0, 8}, Case{2111, 0, 0, 0, 8},
                       Case{2112, 1, 1, 5, 8}, Case{55'120, 829, 13, 4'145, 8}}) {
    const auto fp = compute_fingerprint(sine(c.samples, 700.0));
    EXPECT_EQ(fp.subs.size(), c.subs) << c.samples;
    EXPECT_EQ(fp.loud_bits, c.subs) << c.samples;
    EXPECT_EQ(fp.loud_words.size(), c.loud_words) << c.samples;
    EXPECT_EQ(fp.weak.bytes.size(), c.weak_bytes) << c.samples;
    EXPECT_EQ(fp.weak.per_frame, c.weak_per_frame) << c.samples;
  }
}

TEST(Fingerprint, BandEdgesOfTheFixedConfiguration) {
  const std::vector<std::size_t> expected = {111, 118, 125, 132, 140, 149, 157, 167, 177, 187, 198, 210,
                                             222, 235, 249, 264, 280, 296, 314, 332, 352, 373, 395, 418,
                                             443, 469, 497, 526, 557, 590, 625, 662, 702, 743};
  EXPECT_EQ(fingerprint_band_edges(FingerprintConfig{}), expected);
}

TEST(Fingerprint, SilenceGivesZeroBitsNoLoudFramesAndTheFirstEightWeakBits) {
  const auto fp = compute_fingerprint(std::vector<float>(4096, 0.0f));
  ASSERT_EQ(fp.subs.size(), 32u);
  for (auto s : fp.subs) EXPECT_EQ(s, 0u);
  EXPECT_EQ(fp.loud_count(), 0u);
  for (std::size_t f = 0; f < fp.subs.size(); ++f)
    EXPECT_EQ(fp.weak.indices(f), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Fingerprint, FullScaleToneIsLoudEverywhereAndVeryQuietToneIsNot) {
  const auto loud = compute_fingerprint(sine(2048 + 64 * 100, 1000.0));
  EXPECT_EQ(loud.loud_count(), loud.subs.size());
  // -120 dB: below the -90 dB floor.
  const auto quiet = compute_fingerprint(sine(2048 + 64 * 100, 1000.0, 1e-6));
  EXPECT_EQ(quiet.loud_count(), 0u);
}

TEST(Fingerprint, SixtyFifthLoudBitIsTheFirstBitOfTheSecondWord) {
  const auto fp = compute_fingerprint(sine(2048 + 64 * 65, 1000.0));
  ASSERT_EQ(fp.subs.size(), 65u);
  ASSERT_EQ(fp.loud_words.size(), 2u);
  EXPECT_EQ(fp.loud_words[1], 1u);
  EXPECT_TRUE(fp.loud(64));
}

TEST(Fingerprint, ARisingToneSetsBitsWhereItsEnergyMovesUp) {
  // A chirp from 400 to 1800 Hz: energy moves into higher bands over time,
  // so the fingerprint is neither all zeros nor all ones.
  std::vector<float> x(5512 * 2);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double hz = 400.0 + 1400.0 * static_cast<double>(i) / static_cast<double>(x.size());
    phase += 2 * std::numbers::pi * hz / 5512.0;
    x[i] = static_cast<float>(0.5 * std::sin(phase));
  }
  const auto fp = compute_fingerprint(x);
  std::size_t ones = 0;
  for (auto s : fp.subs) ones += static_cast<std::size_t>(std::popcount(s));
  EXPECT_GT(ones, fp.subs.size());
  EXPECT_LT(ones, fp.subs.size() * 31);
}

// Values from fingerprint_reference.py, which computes the fingerprint the
// plain way (a direct DFT in 64-bit floats, no FFT library). Every pinned bit
// is at least 4.6e-4 away from flipping there; the weak bits are pinned only
// for the steps whose weakest nine strengths lie at least 3.6e-5 apart.
TEST(Fingerprint, NoiseGivesTheBitsOfThePlainComputation) {
  const auto fp = compute_fingerprint(lcg_noise(2048 + 6 * 64));
  EXPECT_EQ(fp.subs,
            (std::vector<std::uint32_t>{0x4E315B66, 0x4E355B66, 0x4E754B66, 0x5A756B66, 0x5A756B6E, 0x5A756B6E}));
  using Weak = std::vector<std::uint8_t>;
  EXPECT_EQ(fp.weak.indices(0), (Weak{31, 25, 23, 27, 5, 22, 9, 18}));
  EXPECT_EQ(fp.weak.indices(1), (Weak{18, 22, 31, 27, 23, 25, 8, 28}));
  EXPECT_EQ(fp.weak.indices(2), (Weak{28, 22, 27, 31, 8, 12, 18, 3}));
  EXPECT_EQ(fp.weak.indices(4), (Weak{1, 28, 3, 8, 31, 4, 2, 20}));
  EXPECT_EQ(fp.weak.indices(5), (Weak{1, 2, 21, 10, 20, 4, 14, 9}));
  EXPECT_EQ(fp.loud_words, (std::vector<std::uint64_t>{0b111111}));
}

// A 1000 Hz tone at -85 dBFS measures -88.0 dB on the loudness scale (a
// full-scale tone about -3 dB), above the -90 dB floor; at -89 dBFS it
// measures -92.0 dB, below it.
TEST(Fingerprint, TheLoudnessFloorLiesBetweenTwoQuietTones) {
  const auto above = compute_fingerprint(sine(2048 + 64, 1000.0, std::pow(10.0, -85.0 / 20.0)));
  ASSERT_EQ(above.subs.size(), 1u);
  EXPECT_TRUE(above.loud(0));
  const auto below = compute_fingerprint(sine(2048 + 64, 1000.0, std::pow(10.0, -89.0 / 20.0)));
  ASSERT_EQ(below.subs.size(), 1u);
  EXPECT_FALSE(below.loud(0));
}

TEST(Fingerprint, StreamedPushesGiveTheWholeSignalsFingerprint) {
  const auto x = sine(20'000, 523.0, 0.3);
  FingerprintBuilder b;
  for (std::size_t at = 0; at < x.size(); at += 777)
    b.push(std::span<const float>(x).subspan(at, std::min<std::size_t>(777, x.size() - at)));
  EXPECT_EQ(std::move(b).finish(), compute_fingerprint(x));
}

TEST(WeakBits, PackingOfEightIndices) {
  WeakBitStore store = weak_bits_with_capacity(1);
  push_weak_bits(store, {3, 31, 0, 7, 12, 1, 30, 2});
  const std::uint64_t value = 3 + (31ULL << 5) + (0ULL << 10) + (7ULL << 15) + (12ULL << 20) + (1ULL << 25) +
                              (30ULL << 30) + (2ULL << 35);
  std::vector<std::uint8_t> expected;
  for (int b = 0; b < 5; ++b) expected.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  EXPECT_EQ(store.bytes, expected);
  EXPECT_EQ(store.indices(0), (std::vector<std::uint8_t>{3, 31, 0, 7, 12, 1, 30, 2}));
  EXPECT_TRUE(store.indices(1).empty());
}

TEST(WeakBits, TruncationKeepsTheWeakestIndices) {
  WeakBitStore store = weak_bits_with_capacity(2);
  push_weak_bits(store, {3, 31, 0, 7, 12, 1, 30, 2});
  push_weak_bits(store, {9, 2, 30, 17, 4, 25, 11, 0});

  WeakBitStore three = store;
  truncate_weak_bits(three, 3);
  EXPECT_EQ(three.per_frame, 3u);
  ASSERT_EQ(three.bytes.size(), 4u);  // 2 bytes per frame, 15 bits used
  EXPECT_EQ(three.bytes[1] & 0x80, 0);
  EXPECT_EQ(three.indices(0), (std::vector<std::uint8_t>{3, 31, 0}));
  EXPECT_EQ(three.indices(1), (std::vector<std::uint8_t>{9, 2, 30}));

  WeakBitStore none = store;
  truncate_weak_bits(none, 0);
  EXPECT_TRUE(none.bytes.empty());
  EXPECT_EQ(none.per_frame, 0u);

  for (std::uint64_t k : {8u, 9u}) {
    WeakBitStore same = store;
    truncate_weak_bits(same, k);
    EXPECT_EQ(same, store);
  }
}

TEST(WeakBits, StrengthsSortStablyInTheTotalOrder) {
  std::array<std::pair<double, std::uint8_t>, 32> pairs;
  for (std::uint8_t j = 0; j < 32; ++j) pairs[j] = {1.0, j};
  pairs[5].first = std::numeric_limits<double>::quiet_NaN();
  pairs[7].first = 0.5;
  pairs[9].first = 0.5;
  pairs[30].first = 0.0;
  sort_bit_strengths(pairs);
  EXPECT_EQ(pairs[0].second, 30);
  EXPECT_EQ(pairs[1].second, 7);
  EXPECT_EQ(pairs[2].second, 9);
  EXPECT_EQ(pairs[3].second, 0);
  EXPECT_EQ(pairs[31].second, 5);  // NaN sorts after every number
}

TEST(WeakBits, WeakestBitsAreTheFirstEightOfAStableSort) {
  // Strengths are magnitudes: zero, numbers, infinity or NaN. The reference
  // orders them with NaN last and keeps equal ones in bit order.
  const auto reference = [](const std::array<double, 32>& s) {
    std::array<std::uint8_t, 32> order;
    for (std::uint8_t j = 0; j < 32; ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](std::uint8_t a, std::uint8_t b) {
      if (std::isnan(s[a])) return false;
      return std::isnan(s[b]) || s[a] < s[b];
    });
    std::array<std::uint8_t, 8> first;
    std::copy_n(order.begin(), 8, first.begin());
    return first;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 32>> tables;
  std::array<double, 32> t{};
  tables.push_back(t);  // all equal: the first eight bits
  for (std::size_t j = 0; j < 32; ++j) t[j] = 31.0 - static_cast<double>(j);
  tables.push_back(t);  // falling: the last eight bits, reversed
  for (std::size_t j = 0; j < 32; ++j) t[j] = static_cast<double>(j % 3);
  tables.push_back(t);  // ties across the cut
  for (std::size_t j = 0; j < 32; ++j) t[j] = j % 4 == 0 ? nan : j % 5 == 0 ? inf : 1.0;
  tables.push_back(t);
  for (std::size_t j = 0; j < 32; ++j) t[j] = j < 28 ? nan : 0.0;
  tables.push_back(t);  // fewer than eight numbers
  std::uint32_t state = 7;
  for (int n = 0; n < 200; ++n) {
    for (auto& v : t) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<double>(state >> 28) / 4.0;  // 16 values: many ties
    }
    tables.push_back(t);
  }
  for (std::size_t i = 0; i < tables.size(); ++i) EXPECT_EQ(weakest_bits(tables[i]), reference(tables[i])) << i;
}

}  // namespace
}  // namespace orvane::analysis
