// The MD5 signature a FLAC stream keeps of its audio, computed from planar
// float channels: every sample as an integer of the stream's bit depth,
// interleaved frame by frame, little-endian in whole bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvane::audio {

class FlacMd5 {
 public:
  // Samples are floats scaled by 2^(bits-1). Throws AudioError when MD5 is
  // unavailable.
  explicit FlacMd5(unsigned bits);
  ~FlacMd5();
  FlacMd5(const FlacMd5&) = delete;
  FlacMd5& operator=(const FlacMd5&) = delete;

  // Frames [first, first + frames) of the channels, after those added before.
  void add(const std::vector<std::vector<float>>& channels, std::size_t first,
           std::size_t frames);
  std::array<std::uint8_t, 16> finish();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
  unsigned bits_;
  std::vector<std::int32_t> ints_;
  std::vector<std::uint8_t> packed_;
};

}  // namespace orvane::audio
