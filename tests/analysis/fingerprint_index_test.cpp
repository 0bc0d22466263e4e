// The fingerprint index: bucket sizing, probes over weak bits, the vote
// threshold and key cap, ranking, and the bit comparison at an offset.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "analysis/fingerprint_index.h"

namespace orvane::analysis {
namespace {

// Both uses of subs.size() must come before the move empties subs. Loud words are filled whole, so
// 400 frames give 7 words with bits set past frame 399; loud_bits marks where the valid ones end.
AudioFingerprint make_fp(std::vector<std::uint32_t> subs, bool loud = true) {
  AudioFingerprint fp;
  fp.loud_bits = subs.size();
  fp.loud_words.assign((subs.size() + 63) / 64, loud ? ~std::uint64_t{0} : 0);
  fp.subs = std::move(subs);
  return fp;
}

// The same seed gives the same values on each run, so failures repeat.
std::vector<std::uint32_t> random_subs(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> v(n);
  for (auto& x : v) x = rng();
  return v;
}

TEST(FingerprintIndex, DirectorySizeFollowsThePostingCount) {
  struct Case {
    std::size_t frames;  // every fourth frame is posted
    std::size_t buckets;
  };
  // The sizes fit one bucket per eight postings, rounded up to a power of two and at least 256:
  // 16,000 frames give 4,000 postings, 4,000 / 8 = 500, so 512; 40,000 give 10,000, then 1,250, so
  // 2048.
  for (const Case c : {Case{0, 256}, Case{4'000, 256}, Case{16'000, 512}, Case{40'000, 2048}}) {
    FingerprintIndex index(0);
    index.add_fingerprint(make_fp(random_subs(c.frames, 1)));
    const IndexTable& t = index.table();
    EXPECT_EQ(t.postings.size(), c.frames / 4) << c.frames;
    // The extra entry closes the last bucket, and so it equals the posting count.
    EXPECT_EQ(t.directory.size(), c.buckets + 1) << c.frames;
    EXPECT_EQ(t.directory.back(), c.frames / 4) << c.frames;
    // The bucket number is the top bits of the key: 256 buckets take 8 bits and a shift of 24,
    // 2048 take 11 bits and a shift of 21.
    EXPECT_EQ(1U << (32 - t.shift), c.buckets) << c.frames;
  }
}

TEST(FingerprintIndex, EmptyIndexAndEmptyFingerprintFindNothing) {
  FingerprintIndex index(2);
  EXPECT_TRUE(index.query(make_fp(random_subs(100, 2)), 1).empty());
  index.add_fingerprint(make_fp({}));
  EXPECT_TRUE(index.table().postings.empty());
  EXPECT_TRUE(index.query(make_fp({}), 1).empty());
  // With no frames to compare, the error rate is defined as 1.0, the worst value, so an empty
  // overlap cannot pass for a perfect match.
  const MatchScore s = compare_at_offset(make_fp({}), make_fp(random_subs(10, 3)), 0);
  EXPECT_EQ(s.ber, 1.0);
  EXPECT_EQ(s.frames_compared, 0U);
  EXPECT_EQ(s.coverage_a, 0.0);
  EXPECT_EQ(s.coverage_b, 0.0);
}

TEST(FingerprintIndex, ProbeCountsByFlipDepth) {
  struct Case {
    std::uint64_t k, depth;
    std::size_t probes;
  };
  // The count is the number of ways to flip up to depth of the k weak bits, the unflipped key
  // included: 1 + 3 + 3 = 7 for k 3 and depth 2, 1 + 8 + 28 = 37 for k 8.
  for (const Case c : {Case{3, 0, 1}, Case{3, 1, 4}, Case{3, 2, 7}, Case{8, 1, 9}, Case{8, 2, 37}, Case{8, 0, 1}}) {
    WeakBitsOfFrame w;
    w.count = c.k;
    // All eight indices are filled even when k is 3, so the probe count also shows that count is
    // respected.
    for (std::uint8_t i = 0; i < 8; ++i) w.indices[i] = static_cast<std::uint8_t>(i * 3);
    FingerprintIndex index(c.depth);
    EXPECT_EQ(index.probes(0, w).size(), c.probes) << c.k << " " << c.depth;
  }
  WeakBitsOfFrame w;
  w.count = 3;
  w.indices = {1, 4, 9};
  FingerprintIndex index(2);
  // The order is depth first: each flip is followed by its pairs with later bits before the next
  // single flip. Starting from key 0, each probe is just its own flip mask.
  const std::vector<std::uint32_t> order = {0, 1u << 1, (1u << 1) | (1u << 4), (1u << 1) | (1u << 9), 1u << 4,
                                            (1u << 4) | (1u << 9), 1u << 9};
  EXPECT_EQ(index.probes(0, w), order);
}

TEST(FingerprintIndex, WeakBitsUnpackLittleEndianFiveBitIndices) {
  WeakBitStore store;
  store.per_frame = 3;  // 2 bytes per frame
  // frame 0: indices 5, 17, 30 -> 5 | 17<<5 | 30<<10 = 0x7A25
  store.bytes = {0x25, 0x7A, 0x01, 0x00, 0xFF};
  // Three 5-bit indices take 15 bits, so a frame fills 2 bytes and frame 1 ends exactly at byte 4.
  auto w = weak_bits_of_frame(store, 0);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->count, 3U);
  EXPECT_EQ(w->indices[0], 5);
  EXPECT_EQ(w->indices[1], 17);
  EXPECT_EQ(w->indices[2], 30);
  EXPECT_EQ(w->indices[3], 0);
  EXPECT_TRUE(weak_bits_of_frame(store, 1));
  EXPECT_FALSE(weak_bits_of_frame(store, 2));  // one byte left: past the end
  store.per_frame = 0;
  // Zero indices take zero bytes, so a length check alone would accept any frame.
  EXPECT_FALSE(weak_bits_of_frame(store, 0));
}

TEST(FingerprintIndex, KeyCapAndMinimumVotes) {
  // 2,000 postings of one key cast votes, 2,001 cast none.
  for (const auto& [copies, found] : {std::pair{2000, true}, std::pair{2001, false}}) {
    FingerprintIndex index(0);
    // Each one-frame fingerprint adds one posting, since frame 0 is posted.
    for (int f = 0; f < copies; ++f) index.add_fingerprint(make_fp({7}));
    EXPECT_EQ(!index.query(make_fp({7}), 1).empty(), found) << copies;
  }
  // One agreeing posting: found with minimum 1, not with 2.
  FingerprintIndex index(0);
  // Frames 0 and 4 are posted, which puts 11 and 15 in the index; the query for 11 then gets one
  // vote for file 0 at offset 0.
  index.add_fingerprint(make_fp({11, 12, 13, 14, 15}));
  EXPECT_EQ(index.query(make_fp({11}), 1), (std::vector<VoteCandidate>{{0, 0, 1}}));
  EXPECT_TRUE(index.query(make_fp({11}), 2).empty());
}

TEST(FingerprintIndex, RanksByVotesThenFileAndFindsTheOffset) {
  const auto base = random_subs(400, 5);
  FingerprintIndex index(0);
  index.add_fingerprint(make_fp(base));  // file 0
  index.add_fingerprint(make_fp(base));  // file 1: same votes, later file
  std::vector<std::uint32_t> half(base.begin(), base.begin() + 200);
  index.add_fingerprint(make_fp(half));  // file 2: fewer votes
  // The query starts 40 frames into the files.
  const std::vector<std::uint32_t> q(base.begin() + 40, base.begin() + 240);
  // Of the posted frames, 40 to 236 in steps of 4 lie in the query's range, 50 in files 0 and 1,
  // but the shorter file 2 ends at 196 and has 40. The offset is file frame minus query frame.
  const auto c = index.query(make_fp(q), 2);
  ASSERT_EQ(c.size(), 3U);
  EXPECT_EQ(c[0].file, 0U);
  EXPECT_EQ(c[1].file, 1U);
  EXPECT_EQ(c[2].file, 2U);
  EXPECT_EQ(c[0].votes, c[1].votes);
  EXPECT_GT(c[0].votes, c[2].votes);
  for (const auto& x : c) EXPECT_EQ(x.offset, 40);
}

TEST(FingerprintIndex, QuietFramesAreNeitherPostedNorProbed) {
  FingerprintIndex index(0);
  index.add_fingerprint(make_fp(random_subs(400, 9), false));
  EXPECT_TRUE(index.table().postings.empty());
  // Sub-fingerprints past the loud bit count are never loud.
  AudioFingerprint fp = make_fp(random_subs(400, 9));
  // The loud word still has its later bits set, so the limit must come from loud_bits. Of the 8
  // loud frames, 0 and 4 are posted.
  fp.loud_bits = 8;
  EXPECT_FALSE(bit_is_set(fp, 8));
  EXPECT_TRUE(bit_is_set(fp, 7));
  FingerprintIndex second(0);
  second.add_fingerprint(std::move(fp));
  EXPECT_EQ(second.table().postings.size(), 2U);
}

TEST(FingerprintIndex, AddingAfterABuildRebuilds) {
  const auto subs = random_subs(400, 21);
  FingerprintIndex index(0);
  index.add_fingerprint(make_fp(subs));
  EXPECT_EQ(index.query(make_fp(subs), 2).size(), 1U);
  // The query above has already built the table, so this add must make it stale. The repeated
  // fingerprint counts as a second file: 2 * 100 postings.
  index.add_fingerprint(make_fp(subs));
  EXPECT_EQ(index.query(make_fp(subs), 2).size(), 2U);
  EXPECT_EQ(index.table().postings.size(), 200U);
}

TEST(CompareAtOffset, OverlapCoverageAndRate) {
  const auto b_subs = random_subs(1000, 13);
  const std::vector<std::uint32_t> a_subs(b_subs.begin() + 400, b_subs.begin() + 500);
  const auto a = make_fp(a_subs), b = make_fp(b_subs);

  // At offset d, a[i] is compared with b[i + d]. All 100 frames of a fall inside b, which gives
  // coverage 100 / 100 and 100 / 1000.
  MatchScore s = compare_at_offset(a, b, 400);
  EXPECT_EQ(s.ber, 0.0);
  EXPECT_EQ(s.frames_compared, 100U);
  EXPECT_DOUBLE_EQ(s.coverage_a, 1.0);
  EXPECT_DOUBLE_EQ(s.coverage_b, 0.1);

  s = compare_at_offset(b, b, 0);
  EXPECT_EQ(s.ber, 0.0);
  EXPECT_EQ(s.frames_compared, 1000U);
  EXPECT_EQ(s.coverage_a, 1.0);
  EXPECT_EQ(s.coverage_b, 1.0);

  // 1000 and -100 are the nearest offsets without overlap: a starts just past the end of b, or
  // ends just before its start.
  for (const std::int64_t d : {std::int64_t{1000}, std::int64_t{2000}, std::int64_t{-100}, std::int64_t{-500}}) {
    s = compare_at_offset(a, b, d);
    EXPECT_EQ(s.ber, 1.0) << d;
    EXPECT_EQ(s.frames_compared, 0U) << d;
    EXPECT_EQ(s.coverage_a, 0.0) << d;
    EXPECT_EQ(s.coverage_b, 0.0) << d;
  }

  // Every bit flipped in every other frame: half the bits differ.
  auto c_subs = b_subs;
  for (std::size_t i = 0; i < c_subs.size(); i += 2) c_subs[i] = ~c_subs[i];
  EXPECT_DOUBLE_EQ(compare_at_offset(b, make_fp(c_subs), 0).ber, 0.5);
  // Only frames loud in both count.
  AudioFingerprint quiet = make_fp(b_subs, false);
  s = compare_at_offset(b, quiet, 0);
  EXPECT_EQ(s.frames_compared, 0U);
  EXPECT_EQ(s.ber, 1.0);
  // Coverage measures the overlap alone, so it stays 1.0 although no frame was loud in both.
  EXPECT_EQ(s.coverage_a, 1.0);
}

TEST(CompareAtOffset, RefineSearchesSevenOffsets) {
  const auto subs = random_subs(500, 17);
  const auto a = make_fp(subs);
  const std::vector<std::uint32_t> shifted(subs.begin() + 2, subs.end());
  const auto b = make_fp(shifted);
  // b[i] = a[i + 2], so a[i] = b[i - 2]: the true offset is -2, the vote said 0.
  const FingerprintMatch m = refine_candidate(a, b, {1, 0, 9});
  // The search reaches three frames to each side of the voted offset, so -2 is within range. File
  // and votes pass through from the candidate unchanged.
  EXPECT_EQ(m.offset, -2);
  EXPECT_EQ(m.score.ber, 0.0);
  EXPECT_EQ(m.votes, 9U);
  EXPECT_EQ(m.file, 1U);
}

}  // namespace
}  // namespace orvane::analysis
