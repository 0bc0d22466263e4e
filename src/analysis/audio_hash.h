// The audio checksum: XXH3-128 (seed 0, default secret) over the sample
// rate and channel count (unsigned 32-bit little-endian each, written once)
// and then every decoded sample as a little-endian 32-bit float, interleaved
// frame by frame. The container and the metadata do not enter it, so the
// same audio in any lossless format gives the same checksum.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::analysis {

struct AudioHash {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  bool operator==(const AudioHash&) const = default;
  // The 128-bit value, most significant half first, as 32 hex digits.
  std::string hex() const;
};

class AudioHasher {
 public:
  AudioHasher();
  ~AudioHasher();
  AudioHasher(AudioHasher&&) noexcept;
  AudioHasher& operator=(AudioHasher&&) noexcept;

  // The first call writes the rate and the channel count, later ones only
  // append their samples.
  void feed(std::uint32_t sample_rate, std::uint32_t channels, std::span<const float> interleaved);
  AudioHash digest() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
  bool started_ = false;
};

}  // namespace orvane::analysis
