// A RIFF or IFF FORM container written straight to a file from slices of
// bytes, so a rewrite of a large file never holds the whole new file in
// memory. Slices that lie inside a mapped source file are copied by the
// kernel from that file (copy_file_range) instead of through this process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/container/chunks.h"

namespace orvane::audio {

class MappedFile;

struct StreamChunk {
  ChunkId id;
  std::vector<std::span<const std::uint8_t>> parts;  // the body, in order

  std::uint64_t size() const;
  static StreamChunk of(ChunkId id, std::span<const std::uint8_t> body) { return {id, {body}}; }
};

// The whole source a rewrite borrows from: its mapping and its path.
struct ContainerSource {
  const MappedFile* mapping = nullptr;
  std::string path;
};

// Writes magic, size (4 + chunks), form type and the chunks (each odd body
// followed by a 0 pad byte) as the whole content of the existing file at
// `path` (truncated; a symbolic link there is refused), then flushes it to
// disk. Throws "Container too large" when a size does not fit 32 bits.
void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<StreamChunk>& chunks, bool big_endian,
                          const ContainerSource& source = {});

}  // namespace orvane::audio
