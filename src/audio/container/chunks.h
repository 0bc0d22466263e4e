// RIFF (WAV) and IFF FORM (AIFF, AIFC) containers taken apart into chunks
// and put back together. A chunk list borrows from the parsed bytes; a
// rewrite borrows every unchanged chunk and owns only the ones it replaces.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace orvane::audio {

using ChunkId = std::array<std::uint8_t, 4>;

constexpr ChunkId chunk_id(const char (&s)[5]) {
  return {std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])};
}

struct ChunkView {
  ChunkId id;
  // The body; shorter than the stored size when the bytes end first.
  std::span<const std::uint8_t> data;
};

struct OutChunk {
  ChunkId id;
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> data;

  std::span<const std::uint8_t> body() const;
  static OutChunk borrowed(ChunkId id, std::span<const std::uint8_t> data) { return {id, data}; }
  static OutChunk owned(ChunkId id, std::vector<std::uint8_t> data) {
    return {id, std::move(data)};
  }
  // Turns a borrowed body into owned bytes (a copy).
  void make_owned();
};

// Lists the chunks from offset 12 to the end of the bytes; the container
// header is not checked. Never fails: a damaged container gives a short list.
std::vector<ChunkView> parse_chunks(std::span<const std::uint8_t> bytes, bool big_endian);

// The bytes of a whole container: magic, size (4 + chunks), form type, the
// chunks with a 0 pad byte after each odd-sized body.
std::vector<std::uint8_t> write_container(const ChunkId& magic, const ChunkId& form_type,
                                          const std::vector<OutChunk>& chunks, bool big_endian);

}  // namespace orvane::audio
