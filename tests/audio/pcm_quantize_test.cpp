// Block quantisation gives, for every value and bit depth, exactly what the
// per-sample quantiser of the container code gives: halves rounded away from
// zero, clamping at both ends, NaN as 0, infinities clamped.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "audio/container/pcm_samples.h"
#include "audio/io/pcm_quantize.h"

using namespace orvane::audio;

TEST(PcmQuantize, BlocksEqualThePerSampleQuantiser) {
  std::vector<float> values;
  for (const float scale : {0x1p7f, 0x1p15f, 0x1p23f, 0x1p31f})
    for (int k = -200; k <= 200; ++k) {
      const float half = (float(k) + 0.5f) / scale;
      values.insert(values.end(), {float(k) / scale, half, std::nextafter(half, 0.0f),
                                   std::nextafter(half, 2.0f), -half});
    }
  const float inf = std::numeric_limits<float>::infinity();
  values.insert(values.end(), {1.0f, -1.0f, 1.5f, -1.5f, 0.99999994f, -0.99999994f, inf, -inf,
                               std::nanf(""), -std::nanf(""), 0.0f, -0.0f, 1e-40f, 3e9f, -3e9f});
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-1.1f, 1.1f);
  for (int i = 0; i < 20001; ++i) values.push_back(noise(rng));  // odd count: a scalar tail

  const std::pair<unsigned, SampleFormat> depths[] = {{8, SampleFormat::Int8},
                                                      {16, SampleFormat::Int16},
                                                      {24, SampleFormat::Int24},
                                                      {32, SampleFormat::Int32}};
  for (const auto& [bits, format] : depths) {
    SCOPED_TRACE(bits);
    std::vector<std::int32_t> block(values.size()), strided(values.size() * 3, 77);
    quantize_block(values.data(), block.data(), values.size(), bits);
    quantize_strided(values.data(), strided.data() + 1, 3, values.size(), bits);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::int32_t want = quantize_sample(values[i], format);
      if (block[i] != want || strided[3 * i + 1] != want) ++mismatches;
      if (strided[3 * i] != 77 || strided[3 * i + 2] != 77) ++mismatches;  // other slots kept
    }
    EXPECT_EQ(mismatches, 0u);
  }
  // A depth the formats do not name: 20 bits.
  const float in[] = {1.0f, -1.0f, 0.5f / 524288.0f, -1.5f / 524288.0f, 0.25f};
  std::int32_t out[5];
  quantize_block(in, out, 5, 20);
  EXPECT_EQ(out[0], 524287);
  EXPECT_EQ(out[1], -524288);
  EXPECT_EQ(out[2], 1);
  EXPECT_EQ(out[3], -2);
  EXPECT_EQ(out[4], 131072);
}
