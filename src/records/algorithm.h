// Reason tags: why a search picked a record out (a duplicate, a missing file,
// a file on an unconnected drive ...) and the one tag, Keep, that says the
// record stays. The numbering is fixed: it is the order in which results list
// their tags and the index into the name table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::records {

enum class Algorithm : std::uint8_t {
  Basic = 0,
  SimilarFilename = 1,
  SimilarAudio = 2,
  Waveforms = 3,
  Subset = 4,
  Compare = 5,
  Tags = 6,
  FileTags = 7,
  InvalidPath = 8,
  Duration = 9,
  LongDuration = 10,
  Offline = 11,
  OfflineCopy = 12,
  OfflineFile = 13,
  Replace = 14,
  DualMono = 15,
  Silent = 16,
  TrimSilence = 17,
  Downsample = 18,
  Keep = 19,
};

inline constexpr std::size_t kAlgorithmCount = 20;

// Every tag in value order.
const std::array<Algorithm, kAlgorithmCount>& all_algorithms();
// The tag's name as results show it ("Basic", "SimilarFilename", ... "Keep").
std::string_view algorithm_name(Algorithm a);
std::optional<Algorithm> algorithm_from_name(std::string_view name);

// The set of tags one record carries: each tag at most once, no order of its
// own (listing goes by value order). Constant-time membership.
class AlgorithmSet {
 public:
  AlgorithmSet() = default;
  AlgorithmSet(std::initializer_list<Algorithm> tags) {
    for (Algorithm a : tags) insert(a);
  }

  bool contains(Algorithm a) const { return (bits_ & bit(a)) != 0; }
  void insert(Algorithm a) { bits_ |= bit(a); }
  void remove(Algorithm a) { bits_ &= ~bit(a); }
  void clear() { bits_ = 0; }
  bool empty() const { return bits_ == 0; }
  std::size_t size() const;
  std::uint32_t bits() const { return bits_; }

  // Calls f(tag) for every tag held, in value order.
  template <class F>
  void for_each(F&& f) const {
    for (Algorithm a : all_algorithms())
      if (contains(a)) f(a);
  }

  friend bool operator==(const AlgorithmSet&, const AlgorithmSet&) = default;

 private:
  static constexpr std::uint32_t bit(Algorithm a) { return 1u << static_cast<unsigned>(a); }
  std::uint32_t bits_ = 0;
};

inline bool algorithm_set_contains(const AlgorithmSet& set, Algorithm a) { return set.contains(a); }
inline void algorithm_set_insert(AlgorithmSet& set, Algorithm a) { set.insert(a); }
inline void algorithm_set_remove(AlgorithmSet& set, Algorithm a) { set.remove(a); }

}  // namespace orvane::records
