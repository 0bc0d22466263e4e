// The rules of the audio stages that need no audio: the silence to trim from
// a level outline, the similarity limits chosen from the preferences, and the
// similarity percent written beside each pair.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "search/level_stages.h"
#include "search/similarity_stage.h"

namespace orvane::search {
namespace {

// The two levels lie on either side of the -60 dB limit used below.
constexpr std::uint8_t kLoud = 200;   // -27.5 dB
constexpr std::uint8_t kQuiet = 10;   // -122.5 dB

// Builds an outline from runs of blocks, each given as a count and whether it is loud. A block
// stands for 0.1 s, so 20 blocks last 2 s.
analysis::LevelOutline outline(const std::vector<std::pair<std::size_t, bool>>& runs) {
  analysis::LevelOutline o;
  for (const auto& [blocks, loud] : runs) o.levels.insert(o.levels.end(), blocks, loud ? kLoud : kQuiet);
  o.duration = static_cast<double>(o.levels.size()) * 0.1;
  return o;
}

TEST(TrimAmounts, CutsKeepThePadAndSmallTotalsAreNotTrimmed) {
  struct Case {
    std::vector<std::pair<std::size_t, bool>> runs;
    double pad;
    bool gaps;
    std::optional<std::vector<double>> expected;  // head, tail, gaps
  };
  // The pad is kept beside the sound. Three quiet blocks at the head with a pad of 0.1 give 0.3 -
  // 0.1 = 0.2. A gap has sound on both sides and keeps the pad twice: 0.3 - 0.2 = 0.1, while a gap
  // of two blocks leaves 0 and so no trim. In the last row the tail gives 1.0 - 0.2 = 0.8.
  const std::vector<Case> cases = {
      {{{3, false}, {20, true}}, 0.1, false, std::vector<double>{0.2, 0.0, 0.0}},
      {{{5, false}, {20, true}, {5, false}}, 0.5, false, std::nullopt},
      {{{20, true}, {3, false}, {20, true}}, 0.1, true, std::vector<double>{0.0, 0.0, 0.1}},
      {{{20, true}, {2, false}, {20, true}}, 0.1, true, std::nullopt},
      {{{20, false}}, 0.0, false, std::nullopt},  // no sound after the silence
      {{{20, true}, {10, false}}, 0.2, false, std::vector<double>{0.0, 0.8, 0.0}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto a = trim_amounts(outline(c.runs), -60.0f, c.pad, c.gaps);
    // Must stop the test on a mismatch, since the lines below read the expected values without
    // asking again.
    ASSERT_EQ(a.has_value(), c.expected.has_value()) << i;
    if (!a) continue;
    EXPECT_NEAR(a->head, (*c.expected)[0], 1e-9) << i;
    EXPECT_NEAR(a->tail, (*c.expected)[1], 1e-9) << i;
    EXPECT_NEAR(a->gaps, (*c.expected)[2], 1e-9) << i;
  }
}

TEST(TrimAmounts, DigitalSilenceModeTrimsNothing) {
  // No level lies below minus infinity, so even the quiet second at the head stays, with no pad
  // and with gaps switched on.
  const auto a = trim_amounts(outline({{10, false}, {10, true}}), -std::numeric_limits<float>::infinity(), 0.0, true);
  EXPECT_FALSE(a);
}

TEST(SimilaritySettings, LimitFlipDepthAndScanModeFromThePreferences) {
  struct Case {
    records::WaveformSearchType type;
    double threshold;
    bool subset;
    double limit;
    std::uint64_t flip;
    std::uint8_t mode;
    records::Algorithm tag;
  };
  // For Similar the limit is 1 - threshold / 100, held between 0 and 0.5: 90 gives 0.1, 40 gives
  // 0.5 instead of 0.6, and 150 gives 0. The flip depth is 2 at limits 0.1 and 0.5 but 0 at 0.04
  // and below. The other types use 0.05 whatever 90 would give. Exact scans in mode 2, or in mode
  // 1 with subset search on, while Similar stays in mode 0 even then.
  for (const Case c : {Case{records::WaveformSearchType::Similar, 90, false, 0.1, 2, 0, records::Algorithm::SimilarAudio},
                       Case{records::WaveformSearchType::Similar, 96, false, 0.04, 0, 0, records::Algorithm::SimilarAudio},
                       Case{records::WaveformSearchType::Similar, 40, true, 0.5, 2, 0, records::Algorithm::SimilarAudio},
                       Case{records::WaveformSearchType::Similar, 150, false, 0.0, 0, 0, records::Algorithm::SimilarAudio},
                       Case{records::WaveformSearchType::Exact, 90, false, 0.05, 0, 2, records::Algorithm::Waveforms},
                       Case{records::WaveformSearchType::Exact, 90, true, 0.05, 0, 1, records::Algorithm::Waveforms},
                       Case{records::WaveformSearchType::Subset, 90, false, 0.05, 0, 1, records::Algorithm::Waveforms}}) {
    records::Preferences p;
    p.waveform_search_type = c.type;
    p.similarity_threshold = c.threshold;
    p.subset_search = c.subset;
    const auto s = similarity_settings(p);
    EXPECT_NEAR(s.limit, c.limit, 1e-12) << c.threshold;
    EXPECT_EQ(s.flip_depth, c.flip) << c.threshold;
    EXPECT_EQ(s.scan_mode, c.mode) << c.threshold;
    EXPECT_EQ(s.group_tag, c.tag) << c.threshold;
  }
  records::Preferences careful;
  careful.waveform_search_type = records::WaveformSearchType::Similar;
  careful.similarity_threshold = 80;
  // This is the only setting that changes between the two checks, so it alone moves weak_bits from
  // 3 to 8.
  careful.similar_careful = true;
  EXPECT_EQ(similarity_settings(careful).weak_bits, 8U);
  careful.similar_careful = false;
  EXPECT_EQ(similarity_settings(careful).weak_bits, 3U);
}

TEST(SimilarityPercent, TenthsRoundedDown) {
  // 1 - 0.0254 is 97.46 percent. Rounding to the nearest tenth would give 97.5 and overstate the
  // match.
  EXPECT_EQ(similarity_percent(0.0254), "97.4");
  // Whole percents are written without a decimal.
  EXPECT_EQ(similarity_percent(0.0), "100");
  EXPECT_EQ(similarity_percent(1.0), "0");
  // A distance above 1 stops at 0 and never gives a negative percent.
  EXPECT_EQ(similarity_percent(1.5), "0");
}

}  // namespace
}  // namespace orvane::search
