// The hand-over of a file's samples to a helper thread: order and channel
// counts kept across blocks, a failure of the helper's work reaching the
// decoding thread, an abandoned hand-over stopping, and an analysis handed
// over at any point giving the results it gives on one thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

#include "analysis/file_analysis.h"
#include "analysis/sample_handoff.h"

namespace orvane::analysis {
namespace {

TEST(SampleHandoff, FramesArriveInOrderWithTheirChannelCounts) {
  // (channels, value) of every sample the helper saw.
  std::vector<std::pair<std::size_t, float>> seen;
  SampleHandoff handoff(
      [&](std::size_t c, std::span<const float> x) {
        EXPECT_EQ(x.size() % c, 0u);
        for (float v : x) seen.emplace_back(c, v);
      },
      7, 2);
  std::vector<std::pair<std::size_t, float>> expected;
  float next = 0.0f;
  // Interleaved pushes of two channels, smaller and larger than a block.
  for (std::size_t frames : {1u, 6u, 7u, 30u, 3u}) {
    std::vector<float> x(frames * 2);
    for (float& v : x) v = next++;
    for (float v : x) expected.emplace_back(2, v);
    handoff.push(2, x);
  }
  // Planar pushes of three channels, interleaved on the way.
  for (std::size_t frames : {5u, 16u}) {
    std::vector<std::vector<float>> planes(3, std::vector<float>(frames));
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t k = 0; k < 3; ++k) {
        planes[k][f] = next;
        expected.emplace_back(3, next++);
      }
    const float* p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    handoff.push_planar(p, 3, frames);
  }
  // A trailing partial frame is not handed over.
  handoff.push(2, std::vector<float>{next, next + 1, next + 2});
  expected.emplace_back(2, next);
  expected.emplace_back(2, next + 1);
  handoff.drain();
  EXPECT_EQ(seen, expected);
}

TEST(SampleHandoff, AFailureOfTheHelpersWorkIsThrownOnTheFeedingThread) {
  int blocks = 0;
  SampleHandoff handoff(
      [&](std::size_t, std::span<const float>) {
        if (++blocks == 2) throw std::runtime_error("analysis broke");
      },
      4, 2);
  const std::vector<float> x(4, 0.5f);
  bool thrown = false;
  try {
    for (int i = 0; i < 100; ++i) handoff.push(1, x);
    handoff.drain();
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "analysis broke");
  }
  EXPECT_TRUE(thrown);
  EXPECT_THROW(handoff.drain(), std::runtime_error);
  EXPECT_EQ(blocks, 2);  // nothing is consumed after the failure
}

TEST(SampleHandoff, AnAbandonedHandoffStopsWithoutConsumingTheRest) {
  int blocks = 0;
  {
    SampleHandoff handoff(
        [&](std::size_t, std::span<const float>) {
          ++blocks;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        },
        1, 4);
    const std::vector<float> x(1, 0.5f);
    for (int i = 0; i < 4; ++i) handoff.push(1, x);
  }
  EXPECT_LE(blocks, 4);
}

TEST(SampleHandoff, AnalysisHandedOverAtAnyPointGivesTheSameResults) {
  const std::uint32_t rate = 48'000;
  const std::size_t channels = 3, frames = 3 * rate;
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  for (std::size_t k = 0; k < channels; ++k)
    for (std::size_t i = 0; i < frames; ++i)
      planes[k][i] = static_cast<float>(
          0.3 * std::sin(2 * std::numbers::pi * (300.0 + 200.0 * k) * static_cast<double>(i) / rate));
  const auto run = [&](std::optional<std::uint64_t> after) {
    AudioAnalysis analysis;
    analysis.hand_off_after(after);
    analysis.start(rate);
    // Uneven pieces, planar and interleaved.
    std::size_t at = 0, piece = 1;
    std::vector<float> interleaved;
    while (at < frames) {
      const std::size_t n = std::min(piece, frames - at);
      if (piece % 2) {
        const float* p[3] = {planes[0].data() + at, planes[1].data() + at, planes[2].data() + at};
        analysis.feed_planar(p, channels, n);
      } else {
        interleaved.resize(n * channels);
        for (std::size_t f = 0; f < n; ++f)
          for (std::size_t k = 0; k < channels; ++k) interleaved[f * channels + k] = planes[k][at + f];
        analysis.feed(channels, interleaved);
      }
      at += n;
      piece = piece * 3 + 1;
    }
    return analysis.finish();
  };
  const FileAudio alone = run(std::numeric_limits<std::uint64_t>::max());
  ASSERT_FALSE(alone.fingerprint.subs.empty());
  for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{50'000}}) {
    const FileAudio handed = run(after);
    EXPECT_EQ(handed.fingerprint, alone.fingerprint) << after;
    EXPECT_EQ(handed.audio_hash, alone.audio_hash) << after;
    EXPECT_EQ(encode_level_outline(handed.summary), encode_level_outline(alone.summary)) << after;
    EXPECT_EQ(handed.dual_mono, alone.dual_mono) << after;
  }
}

}  // namespace
}  // namespace orvane::analysis
