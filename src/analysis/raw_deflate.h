// Raw deflate streams (no zlib or gzip wrapper) for the stored analysis
// blobs: compression at level 6, and inflation that never holds more than
// the caller allows however much the stream would expand to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::analysis {

// Appends the compressed bytes of `data` to `out` as one finished stream.
void raw_deflate_append(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// The inflated bytes of the stream at the start of `data`, reading at most
// `max_out` bytes of output. None when the stream is damaged or does not end
// within the bytes given. `truncated` is set when the output reached
// `max_out` before the stream ended (the bytes so far are returned).
struct InflateResult {
  std::vector<std::uint8_t> bytes;
  bool truncated = false;
};
std::optional<InflateResult> raw_inflate(std::span<const std::uint8_t> data, std::size_t max_out);

// The most a deflate stream of `compressed` bytes can inflate to (1032:1,
// the format's limit, plus slack): a count above it cannot be held.
constexpr std::uint64_t max_inflated_size(std::uint64_t compressed) { return compressed * 1032 + 64; }

}  // namespace orvane::analysis
