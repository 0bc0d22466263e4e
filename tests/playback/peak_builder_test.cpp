/*
 * Feeds samples of known value through PeakBuilder and checks the outline that comes out: the
 * 16-bit minimum and maximum of each bin, the lanes and the preview of what a trim would cut. A
 * builder takes the channel count and, if known, the length, then set_trim before the first push
 * where a preview is wanted, then blocks of any size. finish() is called on an rvalue and uses the
 * builder up, so frames_per_bin() and total_frames() are read before it. The preview tests mostly
 * run at 1000 frames per second, which makes a frame number a time in milliseconds.
 */
#include "playback/peak_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "audio/trim/sound_regions.h"

namespace orvane::playback {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> constant(std::size_t samples, float v) { return std::vector<float>(samples, v); }

TEST(PeakBuilder, BinSizeFollowsTheAnnouncedLength) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::uint64_t per_bin;
  };
  // A known length is divided by 2048 and rounded up, but a bin has at least 16 frames: 32768 /
  // 2048 is exactly 16, one frame more gives 17, and 2,880,000 / 2048 = 1406.25 gives 1407. An
  // unknown or zero length starts at 16.
  for (const Case& c : {Case{std::nullopt, 16}, Case{0, 16}, Case{32768, 16}, Case{32769, 17},
                        Case{2'880'000, 1407}}) {
    PeakBuilder b(1, c.total);
    EXPECT_EQ(b.frames_per_bin(), c.per_bin) << (c.total ? *c.total : 0);
  }
}

TEST(PeakBuilder, SixtySecondsAtFortyEightKilohertzFill2047Bins) {
  PeakBuilder b(1, 2'880'000);
  std::vector<float> block(48'000, 0.25f);
  // A block of 48,000 frames is no multiple of the 1407 in a bin, so bins stay open from one push
  // to the next. 2046 full bins leave 1278 frames, which make the short 2047th.
  for (int s = 0; s < 60; ++s) b.push(block);
  Waveform w = std::move(b).finish(48'000);
  ASSERT_EQ(w.lanes.size(), 1u);
  EXPECT_EQ(w.lanes[0].min.size(), 2047u);
  EXPECT_DOUBLE_EQ(w.seconds, 60.0);
  EXPECT_EQ(w.lanes[0].max.back(), 8192);  // 0.25 x 32767 rounded
}

// Without a length the bins start at 16 frames and double in width as the sound grows. Ten million
// frames end at 4096 a bin, which makes 2442 bins; at 2048 a bin there would be 4883, too many.
TEST(PeakBuilder, UnknownLengthMergesIntoBetween2048And4095Bins) {
  PeakBuilder b(1, std::nullopt);
  std::vector<float> block(1 << 16, 0.0f);
  std::uint64_t pushed = 0;
  while (pushed < 10'000'000) {
    const std::size_t n = std::min<std::uint64_t>(block.size(), 10'000'000 - pushed);
    b.push(std::span<const float>(block.data(), n));
    pushed += n;
  }
  const std::uint64_t per_bin = b.frames_per_bin();
  EXPECT_EQ(per_bin % 16, 0u);
  // A power of two has a single bit set, so clearing its lowest bit leaves 0.
  EXPECT_EQ((per_bin / 16) & (per_bin / 16 - 1), 0u) << "16 x a power of two";
  Waveform w = std::move(b).finish(44'100);
  const std::size_t bins = w.lanes[0].min.size();
  EXPECT_GE(bins, 2048u);
  EXPECT_LE(bins, 4095u);
  EXPECT_EQ(bins, (10'000'000 + per_bin - 1) / per_bin);
}

TEST(PeakBuilder, LanesPerChannelUpToEightThenOneMergedLane) {
  // 8 and 9 stand on either side of the limit. Each channel has its own peak, so swapped lanes
  // would show, and even the sixteenth, 0.8, stays below clipping.
  for (std::uint64_t channels : {1u, 2u, 6u, 8u, 9u, 16u}) {
    PeakBuilder b(channels, 64);
    std::vector<float> frames(64 * channels, 0.0f);
    // Channel c peaks at (c + 1) / 20 in the first frame.
    for (std::uint64_t c = 0; c < channels; ++c) frames[c] = float(c + 1) / 20.0f;
    b.push(frames);
    Waveform w = std::move(b).finish(48'000);
    EXPECT_EQ(w.channels, channels);
    if (channels <= 8) {
      ASSERT_EQ(w.lanes.size(), channels);
      for (std::uint64_t c = 0; c < channels; ++c)
        EXPECT_EQ(w.lanes[c].max[0], std::lround(double(float(c + 1) / 20.0f) * 32767.0)) << c;
    } else {
      ASSERT_EQ(w.lanes.size(), 1u);
      // The merged lane takes the loudest channel, not an average: with nine channels that is 9 /
      // 20, stored as 14745.
      EXPECT_EQ(w.lanes[0].max[0], std::lround(double(float(channels) / 20.0f) * 32767.0));
      EXPECT_EQ(w.lanes[0].min[0], 0);
    }
  }
}

TEST(PeakBuilder, TrailingPartialFrameIsIgnoredAndNotCarried) {
  PeakBuilder b(2, std::nullopt);
  b.push(std::vector<float>{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.9f});
  EXPECT_EQ(b.total_frames(), 3u);
  b.push(std::vector<float>{0.2f, 0.2f});
  // The count alone can't tell: with the 0.9 carried over, nine values would still make four whole
  // frames. The maximum below can, as 0.9 would give 29490.
  EXPECT_EQ(b.total_frames(), 4u);
  Waveform w = std::move(b).finish(10);
  EXPECT_EQ(w.lanes[0].max[0], 6553);  // 0.2, the 0.9 never counted
}

TEST(PeakBuilder, ScalingToSixteenBits) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // The scale is symmetric, so -1.0 gives -32767 and not -32768. Halves round away from zero (0.5
  // x 32767 = 16383.5 gives 16384), values outside the range are clamped, and NaN becomes 0.
  for (const Case& c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16384}, Case{-0.5f, -16384},
                        Case{2.0f, 32767}, Case{-3.0f, -32767}, Case{kInf, 32767}, Case{-kInf, -32767},
                        Case{kNaN, 0}, Case{0.0f, 0}})
    EXPECT_EQ(scale_peak(c.in), c.out) << c.in;
}

TEST(PeakBuilder, SilenceFullScaleAndNotANumber) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::int16_t min, max;
  };
  std::vector<float> full(32, 1.0f);
  // Alternating signs put both extremes into each 16-frame bin.
  for (std::size_t i = 0; i < full.size(); i += 2) full[i] = -1.0f;
  // A bin of nothing but NaN comes out inverted, its minimum above its maximum, which sets it
  // apart from silence at 0 and 0. Whoever reads the lanes must expect such a pair.
  for (const Case& c : {Case{"silence", constant(32, 0.0f), 0, 0}, Case{"full scale", full, -32767, 32767},
                        Case{"all NaN", constant(16, kNaN), 32767, -32767}}) {
    PeakBuilder b(1, 32);
    b.push(c.samples);
    Waveform w = std::move(b).finish(48'000);
    for (std::size_t i = 0; i < w.lanes[0].min.size(); ++i) {
      EXPECT_EQ(w.lanes[0].min[i], c.min) << c.name;
      EXPECT_EQ(w.lanes[0].max[i], c.max) << c.name;
    }
  }
}

// finish() closes the bin that is still open. The left channel runs from -0.4 to 0.3 and the right
// from -0.3 to 0.5, which gives the four values below. No trim was asked for, so none is reported.
TEST(PeakBuilder, FewerFramesThanBinsGiveOneShortBin) {
  PeakBuilder b(2, 5);
  b.push(std::vector<float>{0.1f, -0.1f, 0.3f, -0.3f, 0.2f, 0.0f, 0.0f, 0.0f, -0.4f, 0.5f});
  Waveform w = std::move(b).finish(0);
  EXPECT_DOUBLE_EQ(w.seconds, 5.0) << "a rate of 0 divides by 1";
  ASSERT_EQ(w.lanes.size(), 2u);
  EXPECT_EQ(w.lanes[0].min, std::vector<std::int16_t>{-13107});
  EXPECT_EQ(w.lanes[0].max, std::vector<std::int16_t>{9830});
  EXPECT_EQ(w.lanes[1].min, std::vector<std::int16_t>{-9830});
  EXPECT_EQ(w.lanes[1].max, std::vector<std::int16_t>{16384});
  EXPECT_FALSE(w.trim.has_value());
}

TEST(PeakBuilder, PlanarAndInterleavedPushesAgree) {
  const std::size_t frames = 100'003;
  std::vector<float> left(frames), right(frames), inter(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    left[i] = float(std::sin(double(i) * 0.001)) * (i > 40'000 ? 1.0f : 0.0001f);
    right[i] = float(std::cos(double(i) * 0.0007)) * 0.5f;
    inter[2 * i] = left[i];
    inter[2 * i + 1] = right[i];
  }
  TrimRequest trim{-40, 0.01, true};
  PeakBuilder a(2, std::nullopt), b(2, std::nullopt);
  a.set_trim(trim, 48'000);
  b.set_trim(trim, 48'000);
  // Blocks of 777 frames don't line up with the bins, so both builders carry open bins across
  // pushes; the last block has 547 frames.
  for (std::size_t at = 0; at < frames; at += 777) {
    const std::size_t n = std::min<std::size_t>(777, frames - at);
    // The interleaved push counts values, two for each frame, while push_planar counts frames.
    a.push(std::span<const float>(inter.data() + 2 * at, 2 * n));
    const float* ch[2] = {left.data() + at, right.data() + at};
    b.push_planar(ch, n);
  }
  EXPECT_EQ(std::move(a).finish(48'000), std::move(b).finish(48'000));
}

// 1000 frames per second, sound at 1-3 s and 6-8 s.
std::vector<float> two_sounds() {
  std::vector<float> s(10'000, 0.0f);
  for (std::size_t i = 1000; i < 3000; ++i) s[i] = 0.5f;
  for (std::size_t i = 6000; i < 8000; ++i) s[i] = -0.5f;
  return s;
}

TEST(TrimPreview, CutsTheSilenceAroundAndBetweenSounds) {
  PeakBuilder b(1, 10'000);
  b.set_trim(TrimRequest{-60, 0.0, true}, 1000);
  b.push(two_sounds());
  Waveform w = std::move(b).finish(1000);
  ASSERT_TRUE(w.trim);
  using Cut = std::pair<double, double>;
  // Cuts are pairs of start and end in seconds, in order. They take 1 + 3 + 2 of the 10 seconds,
  // which leaves 4.
  EXPECT_EQ(w.trim->cuts, (std::vector<Cut>{{0, 1}, {3, 6}, {8, 10}}));
  EXPECT_DOUBLE_EQ(w.trim->seconds_after, 4.0);
  EXPECT_TRUE(w.trim->supported);
}

TEST(TrimPreview, WithoutGapsOnlyTheEndsAreCutAndPadIsKept) {
  PeakBuilder b(1, 10'000);
  b.set_trim(TrimRequest{-60, 0.25, false}, 1000);
  b.push(two_sounds());
  Waveform w = std::move(b).finish(1000);
  using Cut = std::pair<double, double>;
  // The pad widens the kept stretch from 1-8 s to 0.75-8.25 s, and the silence from 3 to 6 s stays
  // in it, so 7.5 s remain.
  EXPECT_EQ(w.trim->cuts, (std::vector<Cut>{{0, 0.75}, {8.25, 10}}));
  EXPECT_DOUBLE_EQ(w.trim->seconds_after, 7.5);
}

TEST(TrimPreview, NothingToCut) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    TrimRequest trim;
  };
  std::vector<float> short_silence(10'000, 0.3f);
  for (std::size_t i = 0; i < 40; ++i) short_silence[i] = 0.0f;  // 40 ms, under the 50 ms minimum
  // A trim that would do nothing is still reported, with no cuts and the full length. That
  // includes a silent file, which is kept whole instead of being cut to nothing.
  for (const Case& c : {Case{"silent throughout", constant(10'000, 0.0f), {-60, 0.1, false}},
                        Case{"sound throughout", constant(10'000, 0.3f), {-60, 0.1, true}},
                        Case{"removable under 50 ms", short_silence, {-60, 0.0, false}},
                        Case{"negative pad acts as 0", short_silence, {-60, -5.0, false}}}) {
    PeakBuilder b(1, std::nullopt);
    b.set_trim(c.trim, 1000);
    b.push(c.samples);
    Waveform w = std::move(b).finish(1000);
    ASSERT_TRUE(w.trim) << c.name;
    EXPECT_TRUE(w.trim->cuts.empty()) << c.name;
    EXPECT_DOUBLE_EQ(w.trim->seconds_after, w.seconds) << c.name;
  }
}

TEST(TrimPreview, ThresholdAtOrBelowMinus150MakesEveryNonZeroFrameSound) {
  std::vector<float> s(10'000, 0.0f);
  // 1e-9 is -180 dB and would be 0 as a 16-bit peak, so the preview has to judge the samples
  // themselves and not the stored bins. Exact zeros still count as silence.
  for (std::size_t i = 2000; i < 4000; ++i) s[i] = 1e-9f;
  PeakBuilder b(1, std::nullopt);
  b.set_trim(TrimRequest{-200, 0.0, false}, 1000);
  b.push(s);
  Waveform w = std::move(b).finish(1000);
  using Cut = std::pair<double, double>;
  EXPECT_EQ(w.trim->cuts, (std::vector<Cut>{{0, 2}, {4, 10}}));
}

TEST(TrimPreview, CutsAreTheComplementOfTheTrimsOwnRegions) {
  // A stereo signal with bursts at irregular places, at 48 kHz.
  const std::uint32_t rate = 48'000;
  const std::size_t frames = rate * 6;
  std::vector<std::vector<float>> ch(2, std::vector<float>(frames, 0.0f));
  // The bursts alternate between the channels, so sound in either one must keep a frame. Inside a
  // burst one sample in seven is 0.2 and the rest 0.01: at -45 dB (about 0.0056) all of them count
  // as sound, at -30 dB (about 0.032) only the seventh ones do.
  for (auto [from, to, c] : {std::tuple{12'345u, 40'000u, 0}, std::tuple{90'000u, 91'000u, 1},
                             std::tuple{150'000u, 200'001u, 0}, std::tuple{260'000u, 262'000u, 1}})
    for (std::size_t i = from; i < to; ++i) ch[std::size_t(c)][i] = (i % 7 == 0) ? 0.2f : 0.01f;
  for (const TrimRequest& trim : {TrimRequest{-45, 0.02, true}, TrimRequest{-45, 0.02, false},
                                  TrimRequest{-30, 0.5, true}}) {
    auto regions = audio::find_planar_sound_regions(ch, frames, rate, audio::amplitude_threshold(trim.threshold_db),
                                                    trim.pad, trim.gaps);
    PeakBuilder b(2, frames);
    b.set_trim(trim, rate);
    const float* planes[2] = {ch[0].data(), ch[1].data()};
    b.push_planar(planes, frames);
    Waveform w = std::move(b).finish(rate);
    // Rebuild the kept regions from the cuts and compare.
    audio::RegionList kept;
    // Holds the end of the last cut. What lies between it and the start of the next cut was kept;
    // a cut that starts at 0 adds nothing.
    double at = 0;
    for (auto [start, end] : w.trim->cuts) {
      // Cuts are in seconds, and a time multiplied by the rate can land just beside the whole
      // frame, so it is rounded and not truncated.
      if (start > at) kept.push_back({std::uint64_t(std::llround(at * rate)), std::uint64_t(std::llround(start * rate))});
      at = end;
    }
    if (at < double(frames) / rate) kept.push_back({std::uint64_t(std::llround(at * rate)), frames});
    // No regions means that the trim leaves the file alone, so the whole of it is expected.
    const audio::RegionList expected = regions.value_or(audio::RegionList{{0, frames}});
    // Touching regions show as one kept stretch.
    audio::RegionList joined;
    for (const auto& r : expected) {
      if (!joined.empty() && joined.back().end == r.start) joined.back().end = r.end;
      else joined.push_back(r);
    }
    EXPECT_EQ(kept, joined) << trim.threshold_db << " " << trim.pad << " " << trim.gaps;
    std::uint64_t kept_frames = 0;
    for (const auto& r : expected) kept_frames += r.end - r.start;
    EXPECT_DOUBLE_EQ(w.trim->seconds_after, double(kept_frames) / rate);
  }
}

TEST(TrimSupported, ByExtensionInAnyCase) {
  struct Case {
    const char* path;
    bool supported;
  };
  // Only the extension of the last path component counts: a bare "wav", a name that is just ".wav"
  // and a dot in a directory's name don't qualify.
  for (const Case& c : {Case{"/a/b.wav", true}, Case{"/a/b.WAV", true}, Case{"b.Flac", true},
                        Case{"/x/y.aif", true}, Case{"/x/y.AIFF", true}, Case{"/x/y.wv", false},
                        Case{"/x/y.mp3", false}, Case{"/x/wav", false}, Case{"/x/.wav", false},
                        Case{"/x.wav/file", false}, Case{"/x/a.b.flac", true}})
    EXPECT_EQ(trim_supported(c.path), c.supported) << c.path;
}

}  // namespace
}  // namespace orvane::playback
