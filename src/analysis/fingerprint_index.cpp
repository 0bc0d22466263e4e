/*
 * Finds stored sounds that share sub-fingerprints with a query and measures how well they line up.
 * Adding a fingerprint posts its loud frames, one in every kStride, to a pending list; the first
 * query afterwards sorts them into a table with a directory over the top key bits. A query looks
 * up each of its loud frames and votes for pairs of file and offset, and refine_candidate then
 * compares bit by bit around a voted offset. File numbers are positions in the order of adding.
 */
#include "analysis/fingerprint_index.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

namespace orvane::analysis {

bool bit_is_set(const AudioFingerprint& fp, std::uint64_t position) {
  // Positions past the end count as quiet, so callers need no bounds check of their own for the
  // loud words.
  if (position >= fp.loud_bits || position / 64 >= fp.loud_words.size()) return false;
  return (fp.loud_words[position / 64] >> (position % 64)) & 1U;
}

std::optional<WeakBitsOfFrame> weak_bits_of_frame(const WeakBitStore& store, std::uint64_t frame) {
  const std::uint64_t k = store.per_frame;
  if (k == 0) return std::nullopt;
  const std::uint64_t c = (5 * k + 7) / 8;
  const std::uint64_t begin = frame * c;
  // The division catches a frame number so large that the product wrapped around.
  if (begin + c > store.bytes.size() || begin / c != frame) return std::nullopt;
  std::uint64_t e = 0;
  for (std::uint64_t i = 0; i < c && i < 8; ++i) e |= static_cast<std::uint64_t>(store.bytes[begin + i]) << (8 * i);
  WeakBitsOfFrame out;
  for (std::uint64_t t = 0; t < std::min<std::uint64_t>(k, 8); ++t)
    out.indices[t] = static_cast<std::uint8_t>((e >> (5 * t)) & 31U);
  // The stored count is passed on even above 8, although at most eight indices are filled, so a
  // reader has to cap it.
  out.count = k;
  return out;
}

namespace {

std::uint64_t usable_frames(const AudioFingerprint& fp) { return std::min<std::uint64_t>(fp.subs.size(), fp.loud_bits); }

}  // namespace

// Walks the same frames that add_fingerprint posts, so the sum over several files is the right
// size for reserve_postings.
std::uint64_t posting_count(const AudioFingerprint& fp) {
  std::uint64_t n = 0;
  const std::uint64_t frames = usable_frames(fp);
  for (std::uint64_t j = 0; j < frames; j += FingerprintIndex::kStride)
    if (bit_is_set(fp, j)) ++n;
  return n;
}

FingerprintIndex::FingerprintIndex(std::uint64_t flip_depth) : flip_depth_(flip_depth) {}

void FingerprintIndex::reserve_postings(std::uint64_t n) {
  std::lock_guard lock(pending_mutex_);
  pending_.reserve(pending_.size() + n);
}

std::uint64_t FingerprintIndex::add_fingerprint(AudioFingerprint fp) {
  std::lock_guard lock(pending_mutex_);
  // Taking the postings back keeps earlier files searchable. The table is replaced in place, so a
  // reference from table() must not be held across an add.
  if (built_.load()) {
    // A built table goes back to pending; the next query builds it again.
    pending_.insert(pending_.end(), table_.postings.begin(), table_.postings.end());
    table_ = {};
    built_.store(false);
  }
  const std::uint64_t f = fingerprints_.size();
  const std::uint64_t frames = usable_frames(fp);
  for (std::uint64_t j = 0; j < frames; j += kStride)
    if (bit_is_set(fp, j))
      pending_.push_back({fp.subs[j], static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(j)});
  fingerprints_.push_back(std::move(fp));
  return f;
}

void FingerprintIndex::build_table() {
  static_cast<const FingerprintIndex*>(this)->table();
}

const IndexTable& FingerprintIndex::table() const {
  // The acquire pairs with the release store below: a thread that sees true also sees the finished
  // table. The second test, under the lock, spares threads that waited from building again.
  if (built_.load(std::memory_order_acquire)) return table_;
  std::lock_guard build(build_mutex_);
  if (built_.load(std::memory_order_acquire)) return table_;
  std::vector<IndexEntry> postings;
  {
    std::lock_guard lock(pending_mutex_);
    postings.swap(pending_);
  }
  std::sort(postings.begin(), postings.end(), [](const IndexEntry& x, const IndexEntry& y) {
    if (x.key != y.key) return x.key < y.key;
    if (x.file != y.file) return x.file < y.file;
    return x.frame < y.frame;
  });
  postings.shrink_to_fit();
  // Aims at four to eight postings per bucket: 1,000,000 postings give a quarter of 250,000, so 17
  // bits, 131,072 buckets and a shift of 15. The limits of 8 and 26 bits bound the directory for
  // tiny and huge sets.
  const std::uint64_t quarter = std::max<std::uint64_t>(1, postings.size() / 4);
  const std::uint32_t bits = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::bit_width(quarter) - 1), 8, 26);
  IndexTable t;
  t.shift = 32 - bits;
  t.directory.assign((std::uint64_t{1} << bits) + 1, 0);
  // Counting one slot further on turns the running sum below into start positions: bucket b covers
  // directory[b] up to directory[b + 1]. The extra last entry closes the final bucket.
  for (const IndexEntry& e : postings) ++t.directory[(e.key >> t.shift) + 1];
  for (std::size_t i = 1; i < t.directory.size(); ++i) t.directory[i] += t.directory[i - 1];
  t.postings = std::move(postings);
  table_ = std::move(t);
  built_.store(true, std::memory_order_release);
  return table_;
}

std::vector<std::uint32_t> FingerprintIndex::probes(std::uint32_t v, const std::optional<WeakBitsOfFrame>& weak) const {
  std::vector<std::uint32_t> out{v};
  if (flip_depth_ == 0 || !weak) return out;
  // With r usable weak bits, depth 1 gives 1 + r keys and depth 2 adds each pair once, r(r - 1) /
  // 2 more: 11 keys for r = 4.
  const std::uint64_t r = std::min<std::uint64_t>(weak->count, kFlipBits);
  for (std::uint64_t a = 0; a < r; ++a) {
    const std::uint32_t va = v ^ (1U << weak->indices[a]);
    out.push_back(va);
    if (flip_depth_ >= 2)
      for (std::uint64_t b = a + 1; b < r; ++b) out.push_back(va ^ (1U << weak->indices[b]));
  }
  return out;
}

std::vector<VoteCandidate> FingerprintIndex::query(const AudioFingerprint& fp, std::uint32_t min_votes) const {
  const IndexTable& t = table();
  // Votes keyed by (file, offset); offsets stay well inside 32 bits.
  std::unordered_map<std::uint64_t, std::uint32_t> votes;
  const std::uint64_t frames = usable_frames(fp);
  std::vector<std::uint32_t> probe_list;
  // Every query frame is tried although only some stored frames are posted, so a match is found
  // whatever its alignment to the stride.
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (!bit_is_set(fp, i)) continue;
    probe_list = probes(fp.subs[i], flip_depth_ ? weak_bits_of_frame(fp.weak, i) : std::nullopt);
    for (const std::uint32_t p : probe_list) {
      const std::uint64_t bucket = p >> t.shift;
      const auto first = t.postings.begin() + static_cast<std::ptrdiff_t>(t.directory[bucket]);
      const auto last = t.postings.begin() + static_cast<std::ptrdiff_t>(t.directory[bucket + 1]);
      const auto lo = std::lower_bound(first, last, p, [](const IndexEntry& e, std::uint32_t k) { return e.key < k; });
      auto hi = lo;
      while (hi != last && hi->key == p) ++hi;
      const auto run = static_cast<std::uint64_t>(hi - lo);
      // A key shared by too many postings says little about any one file and would cost the most
      // to count, so it casts no votes at all.
      if (run == 0 || run > kKeyCap) continue;
      for (auto it = lo; it != hi; ++it) {
        // Frames of a true match all differ by the same amount, so their votes pile up on one
        // offset while chance hits scatter.
        const std::int64_t offset = static_cast<std::int64_t>(it->frame) - static_cast<std::int64_t>(i);
        // The offset goes through 32 bits so that a negative one cannot spill into the file half:
        // file 2 at offset -5 becomes 0x00000002FFFFFFFB. Reading it back needs the signed cast to
        // restore the -5.
        const std::uint64_t key = (static_cast<std::uint64_t>(it->file) << 32) |
                                  static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
        ++votes[key];
      }
    }
  }
  std::unordered_map<std::uint32_t, VoteCandidate> best;
  for (const auto& [key, n] : votes) {
    if (n < min_votes) continue;
    const auto file = static_cast<std::uint32_t>(key >> 32);
    const auto offset = static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(key)));
    auto [it, inserted] = best.try_emplace(file, VoteCandidate{file, offset, n});
    if (!inserted && n > it->second.votes) it->second = {file, offset, n};
  }
  std::vector<VoteCandidate> out;
  out.reserve(best.size());
  for (const auto& [file, c] : best) out.push_back(c);
  // The map's order is arbitrary; with one entry per file, votes and then file number fix the
  // order completely.
  std::sort(out.begin(), out.end(), [](const VoteCandidate& x, const VoteCandidate& y) {
    if (x.votes != y.votes) return x.votes > y.votes;
    return x.file < y.file;
  });
  return out;
}

MatchScore compare_at_offset(const AudioFingerprint& a, const AudioFingerprint& b, std::int64_t d) {
  const auto la = static_cast<std::int64_t>(a.subs.size());
  const auto lb = static_cast<std::int64_t>(b.subs.size());
  // Frame i of a meets frame i + d of b. With 100 and 80 frames and d = -10, i runs from 10 to 89,
  // an overlap of 80: coverage 0.8 of a and 1.0 of b.
  const std::int64_t start = std::max<std::int64_t>(0, -d);
  const std::int64_t end = std::min(la, lb - d);
  const std::int64_t overlap = end - start;
  MatchScore s;
  std::uint64_t differing = 0;
  for (std::int64_t i = start; i < end; ++i) {
    if (!bit_is_set(a, static_cast<std::uint64_t>(i)) || !bit_is_set(b, static_cast<std::uint64_t>(i + d))) continue;
    ++s.frames_compared;
    differing += static_cast<std::uint64_t>(std::popcount(a.subs[static_cast<std::size_t>(i)] ^
                                                          b.subs[static_cast<std::size_t>(i + d)]));
  }
  // Only frames loud on both sides count towards the rate, while coverage counts the whole
  // overlap. With nothing compared the rate is 1.0, the worst value.
  s.ber = s.frames_compared ? static_cast<double>(differing) / (32.0 * static_cast<double>(s.frames_compared)) : 1.0;
  const double covered = static_cast<double>(std::max<std::int64_t>(overlap, 0));
  s.coverage_a = la ? covered / static_cast<double>(la) : 0.0;
  s.coverage_b = lb ? covered / static_cast<double>(lb) : 0.0;
  return s;
}

FingerprintMatch refine_candidate(const AudioFingerprint& q, const AudioFingerprint& c, const VoteCandidate& cand) {
  std::optional<FingerprintMatch> chosen;
  // Tries seven offsets around the voted one; on equal rates the lowest offset stays.
  for (std::int64_t x = cand.offset - 3; x <= cand.offset + 3; ++x) {
    const MatchScore s = compare_at_offset(q, c, x);
    if (s.frames_compared == 0) continue;
    // Rates are never NaN here, so < is the total order.
    if (!chosen || s.ber < chosen->score.ber) chosen = FingerprintMatch{cand.file, x, cand.votes, s};
  }
  // Reached when no offset had a frame loud on both sides: the voted offset is returned with a
  // rate of 1.0.
  if (!chosen) chosen = FingerprintMatch{cand.file, cand.offset, cand.votes, compare_at_offset(q, c, cand.offset)};
  return *chosen;
}

}  // namespace orvane::analysis
