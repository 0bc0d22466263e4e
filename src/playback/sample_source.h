// A source of interleaved 32-bit float samples that a sink plays: its
// channel count and rate never change within the stream, it reads forward
// and it can move to another time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::playback {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::optional<double> total_seconds() const = 0;
  // Up to `frames` frames into `out`; 0 once the source has ended (the end
  // of the stream, or a failure that ends it).
  virtual std::size_t read(float* out, std::size_t frames) = 0;
  // Moves to `seconds` from the start; throws on failure.
  virtual void seek(double seconds) = 0;
};

}  // namespace orvane::playback
