#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/container/pcm_samples.h"
#include "audio/io/file_io.h"
#include "audio/io/mapped_file.h"
#include "audio/trim/silence_tracker.h"
#include "audio/trim/sound_regions.h"
#include "audio/trim/sound_scan.h"
#include "support/temp_dir.h"

using namespace orvane;
using audio::PcmKind;
using audio::PcmLayout;
using audio::RegionList;

namespace {

// The plain search, one frame at a time through the general sample reader.
std::optional<RegionList> reference_regions(const audio::PcmBlock& pcm, double threshold, double pad, bool gaps) {
  audio::SilenceTracker tracker(pcm.sample_rate, pad, gaps);
  const std::size_t width = pcm.layout.width();
  for (std::uint64_t i = 0; i < pcm.frames; ++i) {
    bool sound = false;
    for (std::size_t c = 0; c < pcm.channels && !sound; ++c)
      sound = std::fabs(audio::read_pcm_samples(pcm.layout, pcm.bytes.data() + i * pcm.frame_size + c * width)) >
              threshold;
    tracker.push_frame(sound);
  }
  return std::move(tracker).finish();
}

struct Format {
  const char* name;
  PcmLayout layout;
};

// Every layout a WAV or AIFF/AIFC sample chunk can have.
const std::vector<Format> kFormats = {
    {"wav u8", {PcmKind::Int, true, true, 1}},       {"aiff s8", {PcmKind::Int, false, false, 1}},
    {"wav 16", {PcmKind::Int, true, false, 2}},      {"aiff 16", {PcmKind::Int, false, false, 2}},
    {"wav 24", {PcmKind::Int, true, false, 3}},      {"aiff 24", {PcmKind::Int, false, false, 3}},
    {"wav 32", {PcmKind::Int, true, false, 4}},      {"aiff 32", {PcmKind::Int, false, false, 4}},
    {"wav f32", {PcmKind::F32, true, false, 4}},     {"aifc fl32", {PcmKind::F32, false, false, 4}},
    {"wav f64", {PcmKind::F64, true, false, 8}},     {"aifc fl64", {PcmKind::F64, false, false, 8}},
    {"aifc sowt 8", {PcmKind::Int, true, false, 1}},
};

// Interleaved samples in stretches of digital silence, quiet values on either
// side of the threshold (the values next to it in the format's own domain
// included), loud values and raw random bytes (every integer, NaN, infinity).
std::vector<std::uint8_t> random_samples(std::mt19937_64& rng, const PcmLayout& layout, std::size_t channels,
                                         std::size_t frames, double threshold) {
  const std::size_t width = layout.width();
  std::vector<std::uint8_t> bytes(frames * channels * width, 0);
  if (layout.unsigned8) std::fill(bytes.begin(), bytes.end(), 128);
  const double lsb = layout.kind == PcmKind::Int ? std::ldexp(1.0, 1 - int(8 * width)) : 0.0;
  auto pick = [&](int kind) -> double {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    switch (kind) {
      case 0: return threshold * unit(rng);                                       // under
      case 1: return (std::uniform_int_distribution<int>(0, 1)(rng) ? 1 : -1) *    // at the edge
                     (threshold + lsb * double(std::uniform_int_distribution<int>(-2, 2)(rng)));
      case 2: {
        const float f = float(threshold);
        const float near[] = {f, std::nextafter(f, 0.0f), std::nextafter(f, 2.0f), -f, 0.0f, -0.0f};
        return double(near[std::uniform_int_distribution<int>(0, 5)(rng)]);
      }
      default: return unit(rng);
    }
  };
  std::size_t frame = 0;
  while (frame < frames) {
    const std::size_t len =
        std::min<std::size_t>(frames - frame, std::uniform_int_distribution<std::size_t>(1, 700)(rng));
    const int stretch = std::uniform_int_distribution<int>(0, 5)(rng);
    for (std::size_t i = frame; i < frame + len; ++i)
      for (std::size_t c = 0; c < channels; ++c) {
        std::uint8_t* s = bytes.data() + (i * channels + c) * width;
        if (stretch == 0) continue;  // digital silence
        if (stretch == 5) {          // raw bytes, sparse so both kinds of frame occur
          if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
            for (std::size_t b = 0; b < width; ++b) s[b] = std::uint8_t(rng());
          continue;
        }
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
        audio::write_pcm_samples(layout, s, pick(stretch - 1));
      }
    frame += len;
  }
  return bytes;
}

}  // namespace

TEST(SoundScan, EqualsThePlainSearchOverEveryLayoutThresholdAndBlockSize) {
  std::mt19937_64 rng(20261216);
  const double thresholds[] = {0.0,
                               audio::amplitude_threshold(-96.0),
                               audio::amplitude_threshold(-60.0),
                               audio::amplitude_threshold(-40.0),
                               0.5,
                               1.0,
                               2.0,
                               -0.25,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
  const std::size_t channel_counts[] = {1, 2, 3, 6};
  const std::size_t block_sizes[] = {1, 4096, 5000, 1 << 16, audio::kSoundScanBlockBytes};
  int checked = 0;
  for (const Format& f : kFormats)
    for (double threshold : thresholds)
      for (std::size_t channels : channel_counts) {
        const std::size_t frames = std::uniform_int_distribution<std::size_t>(0, 14000)(rng);
        const auto bytes = random_samples(rng, f.layout, channels, frames, std::isfinite(threshold) ? threshold : 0.5);
        const std::size_t fs = channels * f.layout.width();
        const audio::PcmBlock pcm{bytes, f.layout, channels, fs, frames, 1000};
        for (bool gaps : {false, true}) {
          const double pad = gaps ? 0.01 : 0.1;
          const auto expected = reference_regions(pcm, threshold, pad, gaps);
          // Block sizes of a single frame only on short inputs.
          for (std::size_t block : block_sizes) {
            if (block == 1 && frames > 3000) continue;
            EXPECT_EQ(audio::scan_sound_regions(pcm, threshold, pad, gaps, block), expected)
                << f.name << " threshold " << threshold << " channels " << channels << " frames " << frames
                << " block " << block << " gaps " << gaps;
            ++checked;
          }
          EXPECT_EQ(audio::find_sound_regions(pcm, threshold, pad, gaps, nullptr), expected) << f.name;
        }
      }
  EXPECT_GT(checked, 2000);
}

TEST(SoundScan, RegionsSplitAcrossBlocksMergeInOrder) {
  // A 16-bit mono stream whose gaps straddle block edges: the gap the tracker
  // sees must be the whole gap, however the blocks fall.
  std::vector<std::uint8_t> bytes(2 * 40000, 0);
  auto loud = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) bytes[2 * i + 1] = 0x40;
  };
  loud(4090, 4100);
  loud(4100 + 120, 8200);   // a gap of 120 frames across the 4096-frame edge
  loud(8200 + 119, 12000);  // one of 119
  loud(30000, 30001);
  const audio::PcmBlock pcm{bytes, {}, 1, 2, 40000, 1000};
  const double t = audio::amplitude_threshold(-60.0);
  // pad 0.035 s = 35 frames, minimum gain 50: gaps of 120 frames or more are cut.
  const auto expected = reference_regions(pcm, t, 0.035, true);
  ASSERT_TRUE(expected);
  EXPECT_EQ(*expected, (RegionList{{4055, 4135}, {4185, 12035}, {29965, 30036}}));
  for (std::size_t block : {std::size_t(2), std::size_t(8192), std::size_t(8190), std::size_t(1) << 20})
    EXPECT_EQ(audio::scan_sound_regions(pcm, t, 0.035, true, block), expected) << block;
}

TEST(SoundScan, HeadAndTailFoundAcrossManyBlocksWithoutGaps) {
  // Without gap shortening only the first and the last sound frame decide the
  // regions: long silent heads and tails spread over many blocks (and waves of
  // blocks), sound at the very ends, lone sound frames, and no sound at all.
  const std::size_t frames = 50000;
  const double t = audio::amplitude_threshold(-60.0);
  const std::vector<std::vector<std::size_t>> cases = {
      {}, {0}, {frames - 1}, {0, frames - 1}, {23456}, {4095, 4096}, {17, 49000}, {30000, 30001, 30002, 44444},
      {8191, 8192, 8193, 9000, 12000, 40961},
  };
  for (const auto& loud : cases) {
    std::vector<std::uint8_t> bytes(6 * frames, 0);  // 24-bit stereo
    for (std::size_t i : loud) bytes[6 * i + 3 + 2] = 0x10;  // right channel only
    const audio::PcmBlock pcm{bytes, {PcmKind::Int, true, false, 3}, 2, 6, frames, 1000};
    const auto expected = reference_regions(pcm, t, 0.005, false);
    for (std::size_t block : {std::size_t(6), std::size_t(600), std::size_t(4096), std::size_t(1) << 20})
      EXPECT_EQ(audio::scan_sound_regions(pcm, t, 0.005, false, block), expected)
          << loud.size() << " loud frames, block " << block;
  }
}

TEST(SoundScan, SamplesReadFromTheMappedFilesDescriptorGiveTheSameRegions) {
  // The trim hands the scan a mapped file and its descriptor: blocks are then
  // read into buffers at their offset in the file (here after a 46-byte
  // header, so no block starts on a page), the last block short.
  std::mt19937_64 rng(46);
  const PcmLayout layout{PcmKind::Int, true, false, 3};
  const double t = audio::amplitude_threshold(-60.0);
  const std::size_t frames = 70001;
  std::vector<std::uint8_t> samples = random_samples(rng, layout, 2, frames, t);
  std::fill(samples.begin(), samples.begin() + 6 * 9000, 0);  // a silent head
  std::fill(samples.end() - 6 * 12000, samples.end(), 0);     // and tail
  std::vector<std::uint8_t> file(46, 0x5A);
  file.insert(file.end(), samples.begin(), samples.end());
  test::TempDir dir;
  const auto path = dir.path() / "samples.raw";
  test::write_file(path, std::string(file.begin(), file.end()));
  audio::FileHandle handle(path.string(), audio::FileHandle::Mode::Read);
  audio::MappedFile map(handle);
  const audio::PcmBlock in_memory{samples, layout, 2, 6, frames, 1000};
  const audio::PcmBlock mapped{map.bytes().subspan(46), layout, 2, 6, frames, 1000, &map, handle.fd()};
  for (bool gaps : {false, true}) {
    const auto expected = reference_regions(in_memory, t, 0.01, gaps);
    ASSERT_TRUE(expected);
    for (std::size_t block : {std::size_t(5000), std::size_t(1) << 16, audio::kSoundScanBlockBytes})
      EXPECT_EQ(audio::scan_sound_regions(mapped, t, 0.01, gaps, block), expected) << gaps << " " << block;
  }
}
