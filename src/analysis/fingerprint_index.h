// The fingerprint index of one search: every fourth loud sub-fingerprint of
// every file posted under its value, sorted, with a bucket directory over the
// top bits of the value. A query probes each loud frame of a fingerprint (and,
// at a flip depth, the values one or two weak bits away), lets the postings
// vote for (file, offset) and ranks the files by their best offset; a bit by
// bit comparison at an offset then gives the bit error rate. Nothing of it is
// stored; it lives for one search.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "analysis/fingerprint.h"

namespace orvane::analysis {

// One second of fingerprint frames (64 samples at 5512 Hz each).
inline constexpr double kFramesPerSecond = 86.125;

struct IndexEntry {
  std::uint32_t key = 0;
  std::uint32_t file = 0;
  std::uint32_t frame = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

struct IndexTable {
  std::vector<IndexEntry> postings;
  std::vector<std::uint64_t> directory;  // 2^bits + 1 entries
  std::uint32_t shift = 24;
};

struct VoteCandidate {
  std::uint64_t file = 0;
  std::int64_t offset = 0;
  std::uint32_t votes = 0;
  friend bool operator==(const VoteCandidate&, const VoteCandidate&) = default;
};

struct MatchScore {
  double ber = 1.0;
  std::uint64_t frames_compared = 0;
  double coverage_a = 0.0;
  double coverage_b = 0.0;
};

struct FingerprintMatch {
  std::uint64_t file = 0;
  std::int64_t offset = 0;
  std::uint32_t votes = 0;
  MatchScore score;
};

struct WeakBitsOfFrame {
  std::array<std::uint8_t, 8> indices{};
  std::uint64_t count = 0;
};

bool bit_is_set(const AudioFingerprint& fp, std::uint64_t position);
std::optional<WeakBitsOfFrame> weak_bits_of_frame(const WeakBitStore& store, std::uint64_t frame);

// The postings one fingerprint adds to an index.
std::uint64_t posting_count(const AudioFingerprint& fp);

class FingerprintIndex {
 public:
  static constexpr std::uint64_t kKeyCap = 2000;
  static constexpr std::uint64_t kFlipBits = 8;
  static constexpr std::uint64_t kStride = 4;
  static constexpr std::uint64_t kTopCandidates = 200;

  explicit FingerprintIndex(std::uint64_t flip_depth);
  FingerprintIndex(const FingerprintIndex&) = delete;
  FingerprintIndex& operator=(const FingerprintIndex&) = delete;

  void reserve_postings(std::uint64_t n);
  // Returns the new fingerprint's file number. Not safe beside queries.
  std::uint64_t add_fingerprint(AudioFingerprint fp);
  // Builds the table once, however many threads ask.
  void build_table();
  // Candidates with at least `min_votes` votes at their best offset, by votes
  // descending then file ascending.
  std::vector<VoteCandidate> query(const AudioFingerprint& fp, std::uint32_t min_votes) const;

  std::uint64_t size() const { return fingerprints_.size(); }
  const AudioFingerprint& fingerprint(std::uint64_t file) const { return fingerprints_[file]; }
  std::uint64_t flip_depth() const { return flip_depth_; }
  // The built table (builds it first).
  const IndexTable& table() const;

  // Probe values of one frame in probe order (the frame's value first).
  std::vector<std::uint32_t> probes(std::uint32_t value, const std::optional<WeakBitsOfFrame>& weak) const;

 private:
  std::vector<AudioFingerprint> fingerprints_;
  std::uint64_t flip_depth_;
  mutable std::mutex pending_mutex_;
  mutable std::vector<IndexEntry> pending_;
  mutable std::mutex build_mutex_;
  mutable std::atomic<bool> built_{false};
  mutable IndexTable table_;
};

// Compares a[i] with b[i + d] over the overlap.
MatchScore compare_at_offset(const AudioFingerprint& a, const AudioFingerprint& b, std::int64_t d);

// The seven offsets around a candidate's: the lowest rate among those that
// compared a frame (the lower offset on a tie), else the candidate's own.
FingerprintMatch refine_candidate(const AudioFingerprint& q, const AudioFingerprint& c, const VoteCandidate& cand);

inline constexpr std::uint64_t kProgressEvery = 1231;

}  // namespace orvane::analysis
