/*
 * Translates reason tags to their names and back through one table indexed by the tag's number,
 * and counts the tags in a set.
 */
#include "records/algorithm.h"

#include <bit>

namespace orvane::records {

namespace {
// Order must follow the enum's values. A name left out would still compile: later names would
// shift and the last slot would be empty.
constexpr std::array<std::string_view, kAlgorithmCount> kNames = {
    "Basic",       "SimilarFilename", "SimilarAudio", "Waveforms",   "Subset",
    "Compare",     "Tags",            "FileTags",     "InvalidPath", "Duration",
    "LongDuration", "Offline",        "OfflineCopy",  "OfflineFile", "Replace",
    "DualMono",    "Silent",          "TrimSilence",  "Downsample",  "Keep",
};

constexpr std::array<Algorithm, kAlgorithmCount> make_all() {
  std::array<Algorithm, kAlgorithmCount> out{};
  for (std::size_t i = 0; i < kAlgorithmCount; ++i) out[i] = static_cast<Algorithm>(i);
  return out;
}
constexpr std::array<Algorithm, kAlgorithmCount> kAll = make_all();
}  // namespace

const std::array<Algorithm, kAlgorithmCount>& all_algorithms() { return kAll; }

std::string_view algorithm_name(Algorithm a) {
  auto i = static_cast<std::size_t>(a);
  // A number outside the table gives an empty name instead of a read past its end.
  return i < kAlgorithmCount ? kNames[i] : std::string_view{};
}

std::optional<Algorithm> algorithm_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kAlgorithmCount; ++i)
    if (kNames[i] == name) return static_cast<Algorithm>(i);
  return std::nullopt;
}

// Each tag is one bit: Basic (bit 0) and Keep (bit 19) give 2.
std::size_t AlgorithmSet::size() const { return static_cast<std::size_t>(std::popcount(bits_)); }

}  // namespace orvane::records
