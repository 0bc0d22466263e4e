// Similarity grouping from fingerprints: full pairs, chains, clips and their
// containers, the frame thresholds, checksum checks, container cycles, and
// grouping by equal audio checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

#include "analysis/similarity.h"

namespace orvane::analysis {
namespace {

AudioFingerprint make_fp(std::vector<std::uint32_t> subs) {
  AudioFingerprint fp;
  fp.loud_bits = subs.size();
  // Marks every frame loud, so loudness excludes none of them. 600 frames take ten words, and the
  // spare bits past loud_bits are set as well.
  fp.loud_words.assign((subs.size() + 63) / 64, ~std::uint64_t{0});
  fp.subs = std::move(subs);
  return fp;
}

std::vector<std::uint32_t> random_subs(std::size_t n, std::uint32_t seed) {
  // A fixed seed gives the same values on each run. Lists from different seeds disagree in about
  // half their bits, far above the limits used here.
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> v(n);
  for (auto& x : v) x = rng();
  return v;
}

// Flips the bits of `mask` in seven frames of every eight (the eighth stays
// exact, so the index still finds the copy): a copy at a known rate.
std::vector<std::uint32_t> flip(std::vector<std::uint32_t> v, std::uint32_t mask) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (i % 8 != 0) v[i] ^= mask;
  return v;
}
std::vector<std::uint32_t> with_errors(std::vector<std::uint32_t> v, unsigned bits) {
  // Sets the lowest `bits` bits of the mask: 4 gives 0b1111. The count must stay below 32 for the
  // shift to be valid.
  return flip(std::move(v), (1U << bits) - 1);
}
// About 0.0273. It is exact when the compared frames number a multiple of eight, as the 600 used
// below do; other lengths need a tolerance.
constexpr double kFlipped = 7.0 / 8 / 32;  // rate of one flipped bit

std::vector<std::uint32_t> slice(const std::vector<std::uint32_t>& v, std::size_t from, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

using Fps = std::vector<std::optional<AudioFingerprint>>;

// Runs a search that is not cancelled and reports no progress. Without `hashes` the fingerprints
// alone decide. Group members and clip numbers are indices into `fps`.
std::vector<SimilarityGroup> search(Fps fps, bool subset, double limit = 0.05, const AudioHashes* hashes = nullptr) {
  std::atomic<bool> cancel{false};
  return similarity_search(std::move(fps), 0, subset, hashes, limit, {}, cancel);
}

TEST(SimilaritySearch, IdenticalFilesFormOneGroupWithRateZero) {
  const auto a = random_subs(600, 1);
  // The empty entry keeps its place in the numbering but joins no group, so the copies are files 0
  // and 2.
  Fps fps{make_fp(a), make_fp(random_subs(600, 2)), make_fp(a), std::nullopt};
  const auto groups = search(std::move(fps), false);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(groups[0].clips.empty());
  ASSERT_EQ(groups[0].pair_bers.size(), 1U);
  EXPECT_EQ(groups[0].pair_bers[0].first, 0U);
  EXPECT_EQ(groups[0].pair_bers[0].second, 2U);
  EXPECT_EQ(groups[0].pair_bers[0].ber, 0.0);
}

TEST(SimilaritySearch, RateLimitDecides) {
  const auto a = random_subs(600, 3);
  // 4 of 32 bits differ in 7 of 8 frames.
  EXPECT_TRUE(search(Fps{make_fp(a), make_fp(with_errors(a, 4))}, false, 0.1).empty());
  // The rate is 4 * 7 / 256, about 0.109: above the limit of 0.1 and below 0.2.
  const auto groups = search(Fps{make_fp(a), make_fp(with_errors(a, 4))}, false, 0.2);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_DOUBLE_EQ(groups[0].pair_bers[0].ber, 4 * kFlipped);
}

TEST(SimilaritySearch, ChainGetsTheMissingRateFromAFreshComparison) {
  // A ~ B and B ~ C within the limit, A ~ C above it: one group, and the A-C
  // rate is measured afterwards.
  const auto a = random_subs(600, 4);
  const auto b = with_errors(a, 3);  // A-B: 3 bits
  // 0x38 is bits 3 to 5, apart from the bits 0 to 2 flipped before, so the differences add up
  // instead of cancelling. Three bits give a rate of 0.082 and six give 0.164, on either side of
  // the limit of 0.1.
  const auto c = flip(b, 0x38);      // B-C: 3 bits, A-C: 6 bits
  const auto groups = search(Fps{make_fp(a), make_fp(b), make_fp(c)}, false, 0.1);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{0, 1, 2}));
  ASSERT_EQ(groups[0].pair_bers.size(), 3U);
  // Pairs are sorted by first and then second file, so the measured A-C rate stands between A-B
  // and B-C.
  EXPECT_EQ(groups[0].pair_bers[1].first, 0U);
  EXPECT_EQ(groups[0].pair_bers[1].second, 2U);
  EXPECT_DOUBLE_EQ(groups[0].pair_bers[1].ber, 6 * kFlipped);
}

TEST(SimilaritySearch, ClipInsideALongFile) {
  const auto long_subs = random_subs(5168, 5);  // about 60 s
  const auto clip = slice(long_subs, 1723, 431);  // about 5 s from 20 s
  for (const bool subset : {true, false}) {
    const auto groups = search(Fps{make_fp(clip), make_fp(long_subs)}, subset);
    if (!subset) {
      EXPECT_TRUE(groups.empty());
      continue;
    }
    ASSERT_EQ(groups.size(), 1U);
    // A clip is listed under clips and not as a member, so a group can have a single member. Its
    // rate still appears among the pairs, with the lower index first.
    EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{1}));
    ASSERT_EQ(groups[0].clips.size(), 1U);
    EXPECT_EQ(groups[0].clips[0].clip, 0U);
    EXPECT_EQ(groups[0].clips[0].container, 1U);
    // Frames turn into seconds at 86.125 per second, so frame 1723 is about 20.006 s.
    EXPECT_DOUBLE_EQ(groups[0].clips[0].seconds, 1723 / 86.125);
    EXPECT_EQ(groups[0].clips[0].ber, 0.0);
    ASSERT_EQ(groups[0].pair_bers.size(), 1U);
    EXPECT_EQ(groups[0].pair_bers[0].first, 0U);
    EXPECT_EQ(groups[0].pair_bers[0].second, 1U);
  }
}

TEST(SimilaritySearch, ClipStartingBeforeItsContainerSitsAtZero) {
  const auto body = random_subs(2000, 6);
  auto clip = random_subs(8, 7);  // 8 frames before the container starts
  const auto tail = slice(body, 0, 200);
  clip.insert(clip.end(), tail.begin(), tail.end());
  const auto groups = search(Fps{make_fp(body), make_fp(clip)}, true);
  ASSERT_EQ(groups.size(), 1U);
  ASSERT_EQ(groups[0].clips.size(), 1U);
  // The match lines up at frame -8 of the container, and the reported start is held at zero.
  EXPECT_EQ(groups[0].clips[0].seconds, 0.0);
}

TEST(SimilaritySearch, FrameThresholds) {
  const auto body = random_subs(3000, 8);
  // Full pairs need 20 compared frames: 19 is too few.
  for (const auto& [frames, found] : {std::pair{19, false}, std::pair{24, true}}) {
    const auto a = random_subs(static_cast<std::size_t>(frames), 9);
    EXPECT_EQ(search(Fps{make_fp(a), make_fp(a)}, false, 0.05).size(), found ? 1U : 0U) << frames;
  }
  // Clips need 86.
  for (const auto& [frames, found] : {std::pair{85, false}, std::pair{86, true}}) {
    const auto clip = slice(body, 1000, static_cast<std::size_t>(frames));
    EXPECT_EQ(search(Fps{make_fp(clip), make_fp(body)}, true).size(), found ? 1U : 0U) << frames;
  }
}

TEST(SimilaritySearch, CoverageOfNineTenthsIsAFullPair) {
  const auto a = random_subs(1000, 10);
  // b is the first 900 frames of a: covers 0.9 of a -> full.
  const auto groups = search(Fps{make_fp(a), make_fp(slice(a, 0, 900))}, true);
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members.size(), 2U);
  // 899 frames: a clip.
  const auto clipped = search(Fps{make_fp(a), make_fp(slice(a, 0, 899))}, true);
  ASSERT_EQ(clipped.size(), 1U);
  EXPECT_EQ(clipped[0].members, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(clipped[0].clips.size(), 1U);
}

TEST(SimilaritySearch, ChecksumsGateFullPairsButNotClips) {
  const auto a = random_subs(2000, 11);
  // The clip has no checksum, and it still has to be placed: a cut-out could not share its
  // container's checksum anyway.
  const AudioHashes hashes{AudioHash{1, 1}, AudioHash{2, 2}, std::nullopt};
  const auto groups = search(Fps{make_fp(a), make_fp(a), make_fp(slice(a, 500, 200))}, true, 0.05, &hashes);
  // 0 and 1 differ in checksum: no full pair; the clip still lands in one of them.
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members.size(), 1U);
  ASSERT_EQ(groups[0].clips.size(), 1U);
  EXPECT_EQ(groups[0].clips[0].clip, 2U);
  const AudioHashes equal{AudioHash{1, 1}, AudioHash{1, 1}, std::nullopt};
  const auto joined = search(Fps{make_fp(a), make_fp(a)}, true, 0.05, &equal);
  ASSERT_EQ(joined.size(), 1U);
  EXPECT_EQ(joined[0].members.size(), 2U);
}

TEST(SimilaritySearch, ClipGoesWithTheContainerOfTheLowerRate) {
  const auto body = random_subs(3000, 12);
  const auto clip = slice(body, 1000, 300);
  const auto x = flip(body, 0b11);   // 2 bits from the clip
  const auto y = flip(body, 0b100);  // 1 bit from the clip, 3 from x: not a pair
  // The limit of 0.07 lies between two bits, 0.055, and three, 0.082. The clip therefore matches
  // both x and y, while x and y do not match each other.
  const auto groups = search(Fps{make_fp(clip), make_fp(x), make_fp(y)}, true, 0.07);
  ASSERT_EQ(groups.size(), 1U);  // x alone is no group
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{2}));
  ASSERT_EQ(groups[0].clips.size(), 1U);
  EXPECT_EQ(groups[0].clips[0].container, 2U);
  // The 300 compared frames are not a multiple of eight, so 262 of them are flipped and the rate
  // is 0.02729 instead of 0.02734.
  EXPECT_NEAR(groups[0].clips[0].ber, kFlipped, 1e-3);
  EXPECT_DOUBLE_EQ(groups[0].clips[0].seconds, 1000 / 86.125);
}

TEST(SimilaritySearch, EqualRatesPreferTheLongerContainer) {
  const auto body = random_subs(3000, 15);
  const auto clip = slice(body, 100, 300);
  auto longer = body;
  const auto extra = random_subs(1000, 16);
  longer.insert(longer.end(), extra.begin(), extra.end());  // 3000 of 4000: not a full pair with body
  // The clip matches both containers at rate zero, so length decides. Body covers 0.75 of longer
  // and becomes a clip itself, which is why two clips are listed.
  const auto groups = search(Fps{make_fp(clip), make_fp(body), make_fp(longer)}, true);
  // body lies inside longer too; every clip group ends in longer's group.
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{2}));
  ASSERT_EQ(groups[0].clips.size(), 2U);
  EXPECT_EQ(groups[0].clips[0].container, 2U);
}

TEST(ContainerTopGroup, ChainsEndAtAGroupThatIsNoClipAndCyclesAtTheirSmallestGroup) {
  // The map leads from a group that is a clip to the group of its container: 5 goes to 3, then 3
  // to 1, which has no entry and ends the walk.
  const std::unordered_map<std::uint64_t, std::uint64_t> chain{{5, 3}, {3, 1}};
  EXPECT_EQ(container_top_group(5, chain), 1U);
  EXPECT_EQ(container_top_group(1, chain), 1U);
  // 7 -> 4 -> 9 -> 2 -> 4: the cycle 4, 9, 2 ends at 2 from anywhere.
  const std::unordered_map<std::uint64_t, std::uint64_t> cycle{{7, 4}, {4, 9}, {9, 2}, {2, 4}};
  // The answer must not depend on the start, or groups in one cycle would be gathered under
  // different tops. 7 leads into the cycle without being part of it.
  for (const std::uint64_t start : {7, 4, 9, 2}) EXPECT_EQ(container_top_group(start, cycle), 2U) << start;
}

TEST(SimilaritySearch, CancelledSearchYieldsNothing) {
  const auto a = random_subs(600, 14);
  // The flag is set before the search starts. The two files are identical and would otherwise form
  // a group.
  std::atomic<bool> cancel{true};
  EXPECT_TRUE(similarity_search(Fps{make_fp(a), make_fp(a)}, 0, false, nullptr, 0.05, {}, cancel).empty());
}

TEST(SimilaritySearch, ProgressEvery1231Files) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::mutex m;
  Fps fps;
  // 2462 is twice 1231, so two calls are due. Four frames are too few for a pair, which keeps the
  // comparing work small.
  for (int i = 0; i < 2462; ++i) fps.push_back(make_fp(random_subs(4, static_cast<std::uint32_t>(i))));
  std::atomic<bool> cancel{false};
  similarity_search(std::move(fps), 0, false, nullptr, 0.05,
                    [&](std::uint64_t d, std::uint64_t t) {
                      // The callback may run on several threads at once, so the list is locked
                      // here and sorted before the comparison.
                      std::lock_guard lock(m);
                      calls.emplace_back(d, t);
                    },
                    cancel);
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1231, 2462}, {2462, 2462}}));
}

TEST(DurationText, PartsReadFromTheLeft) {
  struct Case {
    const char* text;
    double seconds;
  };
  // Each part is added to sixty times the total so far: "1:02:03.5" gives (1 * 60 + 2) * 60 + 3.5
  // = 3723.5. A part that is no number counts as zero, so "x:10" is 10, and spaces around a part
  // are accepted.
  for (const Case c : {Case{"1:02:03.5", 3723.5}, Case{"0:00.000", 0.0}, Case{" 0:03.000 ", 3.0},
                       Case{"x:10", 10.0}, Case{"2: 05", 125.0}, Case{"", 0.0}})
    EXPECT_DOUBLE_EQ(parse_duration_seconds(c.text), c.seconds) << c.text;
}

TEST(GroupByAudioHash, EqualChecksumsGroupZeroDurationsLeftOut) {
  const AudioHash h{5, 6}, other{7, 8};
  const AudioHashes hashes{h, std::nullopt, h, other, h, h};
  const std::vector<std::string> durations{"0:03.000", "0:03.000", "", "0:01.000", "0:00.000", "0:03.000"};
  const auto groups = group_by_audio_hash(hashes, durations);
  ASSERT_EQ(groups.size(), 1U);
  // File 1 has no checksum, file 3 has one that nobody shares, and file 4 is left out for its zero
  // duration. File 2 stays in: an empty duration text is unknown and not treated as zero, although
  // it would parse to 0.
  EXPECT_EQ(groups[0].members, (std::vector<std::uint64_t>{0, 2, 5}));
  EXPECT_TRUE(groups[0].clips.empty());
  // Equal checksums settle the matter without comparing fingerprints, so there are no rates to
  // report.
  EXPECT_TRUE(groups[0].pair_bers.empty());
}

}  // namespace
}  // namespace orvane::analysis
