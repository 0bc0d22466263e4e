#include "analysis/raw_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace orvane::analysis {

namespace {

// One compressor per thread, reset for every stream: a reset stream writes
// the same bytes as a new one, without setting up its tables again.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&zs_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("writing to memory");
  }
  ~Deflater() { deflateEnd(&zs_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream& fresh() {
    if (deflateReset(&zs_) != Z_OK) throw std::runtime_error("writing to memory");
    return zs_;
  }

 private:
  z_stream zs_{};
};

}  // namespace

void raw_deflate_append(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
  thread_local Deflater deflater;
  z_stream& zs = deflater.fresh();
  const std::size_t start = out.size();
  const std::size_t bound = deflateBound(&zs, static_cast<uLong>(data.size()));
  out.resize(start + bound);
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data() + start;
  zs.avail_out = static_cast<uInt>(bound);
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t written = zs.total_out;
  if (rc != Z_STREAM_END) throw std::runtime_error("writing to memory");
  out.resize(start + written);
}

std::optional<InflateResult> raw_inflate(std::span<const std::uint8_t> data, std::size_t max_out) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return std::nullopt;
  InflateResult result;
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
  // The output grows as the stream gives bytes, never ahead of them.
  std::size_t chunk = std::min<std::size_t>(max_out, std::max<std::size_t>(4096, data.size() * 4));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (result.bytes.size() >= max_out) {
      result.truncated = true;
      break;
    }
    const std::size_t have = result.bytes.size();
    const std::size_t room = std::min(chunk, max_out - have);
    result.bytes.resize(have + room);
    zs.next_out = result.bytes.data() + have;
    zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&zs, Z_NO_FLUSH);
    result.bytes.resize(have + (room - zs.avail_out));
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) {  // damaged data, or the input ended inside the stream
      inflateEnd(&zs);
      return std::nullopt;
    }
    chunk = std::min<std::size_t>(chunk * 2, std::size_t{1} << 24);
  }
  inflateEnd(&zs);
  return result;
}

}  // namespace orvane::analysis
