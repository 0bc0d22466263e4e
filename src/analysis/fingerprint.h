// The acoustic fingerprint: how the spectrum of a file's 5512 Hz mono mix
// changes between overlapping frames in 33 bands from 300 to 2000 Hz, one
// 32-bit sub-fingerprint per hop, with each sub-fingerprint's 8 least certain
// bits (weak bits) and whether its frame was loud enough to count. The
// extraction is streamed: the mono samples arrive in pieces and only one
// frame of them is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace orvane::analysis {

struct FingerprintConfig {
  std::uint64_t frame_len = 2048;
  std::uint64_t hop = 64;
  double min_hz = 300.0;
  double max_hz = 2000.0;
  double floor_db = -90.0;
  std::uint32_t sample_rate = 5512;
};

inline constexpr std::size_t kFingerprintBands = 33;
inline constexpr std::size_t kWeakBitsPerFrame = 8;

// Packed weak-bit indices: every frame takes ceil(5k / 8) bytes holding its k
// indices (5 bits each, the weakest first) as a little-endian number.
struct WeakBitStore {
  std::vector<std::uint8_t> bytes;
  std::uint64_t per_frame = 0;

  static std::size_t bytes_per_frame(std::uint64_t k) { return static_cast<std::size_t>((5 * k + 7) / 8); }
  // Frames with a whole record of bytes.
  std::size_t frames() const;
  // The indices of one frame, the weakest first; none past the end.
  std::vector<std::uint8_t> indices(std::size_t frame) const;
  bool operator==(const WeakBitStore&) const = default;
};

WeakBitStore weak_bits_with_capacity(std::size_t frames);
// Packs 8 indices (each masked to 5 bits) and appends their 5 bytes.
void push_weak_bits(WeakBitStore& store, const std::array<std::uint8_t, 8>& indices);
// Keeps the first k indices of every frame.
void truncate_weak_bits(WeakBitStore& store, std::uint64_t k);

struct AudioFingerprint {
  std::vector<std::uint32_t> subs;
  std::vector<std::uint64_t> loud_words;  // bit f (word f/64, bit f%64) for sub-fingerprint f
  std::uint64_t loud_bits = 0;            // valid bits in loud_words (== subs.size())
  WeakBitStore weak;

  bool loud(std::size_t f) const { return (loud_words[f / 64] >> (f % 64)) & 1U; }
  std::uint64_t loud_count() const;  // set bits over every word
  bool operator==(const AudioFingerprint&) const = default;
};

// Bin edges of the 33 bands (34 values) for the configuration.
std::vector<std::size_t> fingerprint_band_edges(const FingerprintConfig& config);

// Stable sort of (strength, bit) pairs, smallest strength first, strengths in
// the IEEE total order.
void sort_bit_strengths(std::array<std::pair<double, std::uint8_t>, 32>& pairs);
// The bits of the eight smallest strengths, the smallest first: the first
// eight bits of sort_bit_strengths over (strength, bit) pairs.
std::array<std::uint8_t, kWeakBitsPerFrame> weakest_bits(const std::array<double, 32>& strengths);

class FingerprintBuilder {
 public:
  explicit FingerprintBuilder(const FingerprintConfig& config = {});
  ~FingerprintBuilder();
  FingerprintBuilder(const FingerprintBuilder&) = delete;
  FingerprintBuilder& operator=(const FingerprintBuilder&) = delete;

  // Reserves the outputs for a signal of about this many samples.
  void expect_samples(std::uint64_t samples);
  void push(std::span<const float> samples);
  // The fingerprint; empty (weak per frame 0) when fewer than one frame of
  // samples arrived.
  AudioFingerprint finish() &&;

 private:
  struct State;
  void analyse_frame(const float* frame);
  std::unique_ptr<State> s_;
};

// The fingerprint of a whole mono signal at the configured rate.
AudioFingerprint compute_fingerprint(std::span<const float> mono, const FingerprintConfig& config = {});

}  // namespace orvane::analysis
