/*
 * Splits container bytes into chunk views and serialises a chunk list back, with the byte order
 * passed in as a flag. A view can become an OutChunk without copying, so its source bytes must
 * outlive the write. The writer measures every body first, then fills one exact allocation.
 */
#include "audio/container/chunks.h"

#include <cstring>

#include "audio/text_util.h"

namespace orvane::audio {

std::span<const std::uint8_t> OutChunk::body() const {
  if (auto* v = std::get_if<std::span<const std::uint8_t>>(&data)) return *v;
  const auto& owned = std::get<std::vector<std::uint8_t>>(data);
  return {owned.data(), owned.size()};
}

void OutChunk::make_owned() {
  if (auto* v = std::get_if<std::span<const std::uint8_t>>(&data))
    data = std::vector<std::uint8_t>(v->begin(), v->end());
}

std::vector<ChunkView> parse_chunks(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::vector<ChunkView> out;
  const std::size_t n = bytes.size();
  std::size_t off = 12;
  while (off <= n && n - off >= 8) {
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = big_endian ? be32(h + 4) : le32(h + 4);
    std::size_t body = off + 8;
    // Comparing with n - body keeps body + size from overflowing. With n = 30 and a stored size of
    // 100 at offset 12, the body starts at 20 and is cut to 10 bytes.
    std::size_t end = size > n - body ? n : body + std::size_t(size);
    ChunkView c;
    std::memcpy(c.id.data(), h, 4);
    c.data = bytes.subspan(body, end - body);
    out.push_back(c);
    // Stepping by the stored size, not the cut one, makes an overlong chunk end the walk. An odd
    // size of 5 at body 20 leads to 26.
    std::uint64_t next = std::uint64_t(body) + size + (size & 1);
    if (next > n) break;
    off = std::size_t(next);
  }
  return out;
}

std::vector<std::uint8_t> write_container(const ChunkId& magic, const ChunkId& form_type,
                                          const std::vector<OutChunk>& chunks, bool big_endian) {
  std::size_t body_len = 0;
  for (const auto& c : chunks) body_len += 8 + c.body().size() + (c.body().size() & 1);
  std::vector<std::uint8_t> out(12 + body_len);
  auto put32 = [&](std::uint8_t* p, std::uint32_t v) {
    if (big_endian)
      put_be32(p, v);
    else
      put_le32(p, v);
  };
  std::uint8_t* p = out.data();
  std::memcpy(p, magic.data(), 4);
  put32(p + 4, std::uint32_t(4 + body_len));
  std::memcpy(p + 8, form_type.data(), 4);
  p += 12;
  for (const auto& c : chunks) {
    auto b = c.body();
    std::memcpy(p, c.id.data(), 4);
    put32(p + 4, std::uint32_t(b.size()));
    // An empty span may hold a null pointer, which memcpy must not receive.
    if (!b.empty()) std::memcpy(p + 8, b.data(), b.size());
    p += 8 + b.size();
    if (b.size() & 1) *p++ = 0;
  }
  return out;
}

}  // namespace orvane::audio
