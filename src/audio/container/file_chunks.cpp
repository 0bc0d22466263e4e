/*
 * Lists a container's chunks with one 8-byte read per header, leaving bodies on disk until
 * read_chunk_body is asked for one. The recorded offsets and lengths fit only the file and length
 * the walk was given.
 */
#include "audio/container/file_chunks.h"

#include <algorithm>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/text_util.h"

namespace orvane::audio {

std::optional<ChunkHeader> read_chunk_header(const FileHandle& file, std::uint64_t offset, bool big_endian) {
  std::uint8_t h[8];
  if (!file.read_at(offset, h)) return std::nullopt;
  ChunkHeader out;
  std::memcpy(out.id.data(), h, 4);
  out.size = big_endian ? be32(h + 4) : le32(h + 4);
  return out;
}

std::vector<FileChunk> walk_file_chunks(const FileHandle& file, std::uint64_t n, bool big_endian) {
  std::vector<FileChunk> out;
  std::uint64_t off = 12;
  while (off <= n && n - off >= 8) {
    const auto h = read_chunk_header(file, off, big_endian);
    if (!h) break;
    const std::uint64_t body = off + 8;
    out.push_back({h->id, body, std::min(h->size, n - body)});
    // Advancing by the uncut size makes a chunk that claims to run past the file the last one
    // listed.
    const std::uint64_t next = chunk_end(body, h->size);
    if (next > n) break;
    off = next;
  }
  return out;
}

std::vector<std::uint8_t> read_chunk_body(const FileHandle& file, const FileChunk& chunk) {
  std::vector<std::uint8_t> out(chunk.length);
  if (!file.read_at(chunk.offset, out)) throw_end_of_data();
  return out;
}

bool chunk_is(const FileChunk& chunk, const char (&id)[5]) { return chunk.id == chunk_id(id); }

}  // namespace orvane::audio
