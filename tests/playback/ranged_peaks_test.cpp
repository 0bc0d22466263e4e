#include "playback/ranged_peaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "audio/codecs/codec_registry.h"
#include "playback_fixtures.h"
#include "support/temp_dir.h"

namespace orvane::playback {
namespace {

using test::TempDir;
using test::tone;
using test::write_audio;

// A bin value as the outline stores it: clamped, times 32767, rounded half
// away from zero.
std::int16_t to_16(float v) {
  const double x = std::max(-1.0, std::min(1.0, double(v))) * 32767.0;
  return std::int16_t(x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5));
}

// The outline of decoded channels worked out directly: bins of
// max(16, ceil(frames / 2048)) frames, the last one holding the rest.
std::vector<WaveformLane> direct_lanes(const audio::AudioBuffer& b) {
  const std::uint64_t frames = b.samples[0].size();
  const std::uint64_t per_bin = std::max<std::uint64_t>(16, (frames + 2047) / 2048);
  std::vector<WaveformLane> lanes(b.samples.size());
  for (std::size_t c = 0; c < b.samples.size(); ++c)
    for (std::uint64_t start = 0; start < frames; start += per_bin) {
      const auto first = b.samples[c].begin() + std::ptrdiff_t(start);
      const auto last = b.samples[c].begin() + std::ptrdiff_t(std::min(frames, start + per_bin));
      lanes[c].min.push_back(to_16(*std::min_element(first, last)));
      lanes[c].max.push_back(to_16(*std::max_element(first, last)));
    }
  return lanes;
}

std::optional<Waveform> ranged(const std::filesystem::path& path, std::size_t ranges,
                               std::optional<TrimRequest> trim = {}, bool* cancelled_out = nullptr) {
  bool cancelled = false;
  std::uint32_t rate = 0;
  RangedPeaksOptions options;
  options.ranges = ranges;
  options.min_frames = 1;
  options.min_bytes = 0;
  options.compressed_only = false;
  auto builder = ranged_peaks(path.string(), trim, [] { return false; }, cancelled, rate, options);
  if (cancelled_out) *cancelled_out = cancelled;
  if (!builder) return std::nullopt;
  return std::move(*builder).finish(rate);
}

// The single front-to-back pass over the same decoded samples.
Waveform single_pass(const audio::AudioBuffer& b, std::optional<TrimRequest> trim) {
  PeakBuilder builder(b.samples.size(), b.samples[0].size());
  builder.set_trim(trim, b.sample_rate);
  std::vector<const float*> channels;
  for (const auto& c : b.samples) channels.push_back(c.data());
  builder.push_planar(channels.data(), b.samples[0].size());
  return std::move(builder).finish(b.sample_rate);
}

TEST(RangedPeaks, EveryLosslessFormatReadInRangesGivesTheOutlineOfTheWholeFile) {
  TempDir dir;
  // 2.3 s with a silent lead and a silent tail: 101,430 frames, bins of 50.
  auto b = tone(2.3, 44'100, 2, 0.4);
  for (std::size_t i = b.samples[0].size() - 22'050; i < b.samples[0].size(); ++i)
    for (auto& c : b.samples) c[i] = 0.0f;
  const TrimRequest trim{-50, 0.05, true};
  for (const char* name : {"r.wav", "r.aif", "r.flac", "r.wv"}) {
    const auto path = write_audio(dir / name, b);
    const audio::AudioBuffer decoded = audio::codec_for_path(path)->decode_file(path.string());
    const auto expected = direct_lanes(decoded);
    ASSERT_EQ(expected[0].min.size(), 2029u);
    for (std::size_t ranges : {2, 3, 8}) {
      auto w = ranged(path, ranges);
      ASSERT_TRUE(w) << name << " in " << ranges;
      EXPECT_EQ(w->lanes, expected) << name << " in " << ranges;
      EXPECT_EQ(w->sample_rate, 44'100u);
      EXPECT_EQ(w->channels, 2u);
      EXPECT_DOUBLE_EQ(w->seconds, double(decoded.samples[0].size()) / 44'100.0);
      EXPECT_FALSE(w->trim);
      // The trim preview follows the ranges' frames in order.
      if (std::string(name) != "r.wv") {
        auto t = ranged(path, ranges, trim);
        ASSERT_TRUE(t && t->trim) << name;
        EXPECT_EQ(*t, single_pass(decoded, trim)) << name << " in " << ranges;
        EXPECT_EQ(t->trim->cuts.size(), 2u) << name;
      }
    }
  }
}

TEST(RangedPeaks, FilesItCannotReadExactlyAreLeftToTheSinglePass) {
  TempDir dir;
  const auto b = tone(2.0, 44'100, 1);
  // Cut short: the announced length is never reached.
  const auto cut = write_audio(dir / "cut.flac", b);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) * 2 / 3);
  EXPECT_FALSE(ranged(cut, 4));
  // Not audio at all, and a format our codecs do not read.
  test::write_file(dir / "bad.flac", "not flac");
  EXPECT_FALSE(ranged(dir / "bad.flac", 4));
  test::write_file(dir / "x.mp3", "ID3");
  EXPECT_FALSE(ranged(dir / "x.mp3", 4));
  // Too short for more than one range.
  EXPECT_FALSE(ranged(write_audio(dir / "tiny.wav", tone(0.0002, 44'100, 1)), 4));
  // The defaults leave a short file, and any WAV file, to the single pass.
  bool cancelled = true;
  std::uint32_t rate = 0;
  EXPECT_FALSE(ranged_peaks(write_audio(dir / "short.flac", b).string(), {}, [] { return false; }, cancelled, rate));
  EXPECT_FALSE(cancelled);
  RangedPeaksOptions small{4, 1, 0, true};
  EXPECT_FALSE(ranged_peaks(write_audio(dir / "any.wav", b).string(), {}, [] { return false; }, cancelled, rate, small));
  EXPECT_TRUE(ranged_peaks(write_audio(dir / "any.wv", b).string(), {}, [] { return false; }, cancelled, rate, small));
}

TEST(RangedPeaks, AnObsoleteRequestStopsEveryRange) {
  TempDir dir;
  const auto path = write_audio(dir / "c.flac", tone(2.0, 44'100, 2));
  bool cancelled = false;
  std::uint32_t rate = 0;
  RangedPeaksOptions options{4, 1, 0, true};
  EXPECT_FALSE(ranged_peaks(path.string(), {}, [] { return true; }, cancelled, rate, options));
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace orvane::playback
