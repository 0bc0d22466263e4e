// Groups of records with the same or similar audio: equal audio checksums
// (Exact), or fingerprints matched through the index, with clips placed
// inside the longer files that contain them. Each group carries the bit error
// rates of its pairs and, for every clip, where it starts in its container.
// Record positions index the lists the search hands in.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "analysis/audio_hash.h"
#include "analysis/fingerprint.h"
#include "analysis/fingerprint_index.h"

namespace orvane::analysis {

struct FullPair {
  std::uint64_t a = 0, b = 0;  // file numbers; a's query found b
  double ber = 0.0;
};
struct SubsetPair {
  std::uint64_t clip = 0, container = 0;
  std::int64_t offset = 0;  // the container frame the clip's frame 0 aligns with
  double ber = 0.0;
};
using SimilarityPair = std::variant<FullPair, SubsetPair>;

struct SubsetClip {
  std::uint64_t clip = 0;
  std::uint64_t container = 0;
  double seconds = 0.0;
  double ber = 0.0;
};

struct PairBer {
  std::uint64_t first = 0, second = 0;
  double ber = 0.0;
};

struct SimilarityGroup {
  std::vector<std::uint64_t> members;
  std::vector<SubsetClip> clips;
  std::vector<PairBer> pair_bers;
};

using AudioHashes = std::vector<std::optional<AudioHash>>;

struct PairContext {
  const std::vector<std::uint64_t>* positions = nullptr;  // file number -> record position
  double limit = 0.05;
  const AudioHashes* hashes = nullptr;                    // by record position; none: not checked
  bool subset = false;
};

// Frames that must be compared before a match counts, and before a clip does.
inline constexpr std::uint64_t kMinComparedFrames = 20;
inline constexpr std::uint64_t kMinClipFrames = 86;
inline constexpr double kCoverFull = 0.9;

std::vector<SimilarityPair> next_similarity_pair(std::uint64_t query, const std::vector<FingerprintMatch>& matches,
                                                 const PairContext& ctx);

using SimilarityProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Every file of the index queried on the work pool; the pairs joined in file
// order. Progress every 1231 files (from worker threads); once `cancel` is
// set, the files not yet queried yield nothing.
std::vector<SimilarityPair> query_files_parallel(const FingerprintIndex& index, const PairContext& ctx,
                                                 const SimilarityProgress& progress, const std::atomic<bool>& cancel);

// The group a chain of container choices (group -> its container's group)
// leads to. A chain that runs into a cycle ends at the smallest group of the
// cycle, which keeps its own files as members; the other groups of the cycle
// become its clips, so no group is left without members.
std::uint64_t container_top_group(std::uint64_t group, const std::unordered_map<std::uint64_t, std::uint64_t>& next);

std::uint64_t union_find_root(std::vector<std::uint64_t>& parent, std::uint64_t element);

// "h:mm:ss.mmm" and shorter forms, each part read as a decimal number (0 when
// it is not one).
double parse_duration_seconds(std::string_view text);

std::vector<SimilarityGroup> similarity_search(std::vector<std::optional<AudioFingerprint>> fingerprints,
                                               std::uint64_t flip_depth, bool subset, const AudioHashes* hashes,
                                               double limit, const SimilarityProgress& progress,
                                               const std::atomic<bool>& cancel);

// Records with equal audio checksums; a record whose duration reads as zero
// or less is left out (one without a duration text is not).
std::vector<SimilarityGroup> group_by_audio_hash(const AudioHashes& hashes, const std::vector<std::string>& durations);

}  // namespace orvane::analysis
