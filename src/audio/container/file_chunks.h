// The chunks of a RIFF or IFF FORM container read straight from an open file,
// without mapping or buffering it whole: one chunk header at an offset, the
// list of chunks from offset 12 (walked by the same rules as parse_chunks),
// and a chunk's body.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "audio/container/chunks.h"
#include "audio/io/file_io.h"

namespace orvane::audio {

struct ChunkHeader {
  ChunkId id;
  std::uint64_t size = 0;  // as stored, not cut at the end of the file
};

// The 8-byte header at `offset`; none when the file ends first.
std::optional<ChunkHeader> read_chunk_header(const FileHandle& file, std::uint64_t offset, bool big_endian);

// Where the chunk whose body starts at `body` ends, its pad byte included.
inline std::uint64_t chunk_end(std::uint64_t body, std::uint64_t size) { return body + size + (size & 1); }

struct FileChunk {
  ChunkId id;
  std::uint64_t offset = 0;  // of the body in the file
  std::uint64_t length = 0;  // of the body, cut at the end of the file
};

// Chunks from offset 12 to the end of the file; never fails on a damaged
// container (the list ends early), only on a read error.
std::vector<FileChunk> walk_file_chunks(const FileHandle& file, std::uint64_t file_length, bool big_endian);
// The body bytes of a chunk.
std::vector<std::uint8_t> read_chunk_body(const FileHandle& file, const FileChunk& chunk);
bool chunk_is(const FileChunk& chunk, const char (&id)[5]);

}  // namespace orvane::audio
