// A RIFF or IFF FORM container written straight to a file chunk by chunk, so
// a rewrite of a large file (the silence trim, the downsample) never holds
// the whole new file in memory. A chunk body is made of owned bytes, slices
// of memory, a range of the source file and sample bytes streamed from a
// producer, in that order. Source bytes of a megabyte or more are copied by
// the kernel (copy_file_range) instead of through this process.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/container/chunks.h"

namespace orvane::audio {

class MappedFile;

struct StreamChunk {
  ChunkId id;
  std::vector<std::uint8_t> owned;                    // written first
  std::vector<std::span<const std::uint8_t>> parts;   // then these, in order
  std::uint64_t source_offset = 0;                    // then this range of the source file
  std::uint64_t source_length = 0;
  bool samples = false;                               // then the streamed sample bytes

  static StreamChunk of(ChunkId id, std::span<const std::uint8_t> body) { return {id, {}, {body}}; }
  static StreamChunk owning(ChunkId id, std::vector<std::uint8_t> body) { return {id, std::move(body), {}}; }
  static StreamChunk copied(ChunkId id, std::uint64_t offset, std::uint64_t length) {
    return {id, {}, {}, offset, length};
  }
};

// The file a rewrite borrows from: its open descriptor (for source ranges)
// and, when it is mapped, the mapping (memory parts inside it are copied
// from the file).
struct ContainerSource {
  int fd = -1;
  const MappedFile* mapping = nullptr;
};

// Writes the sample bytes through `write`, exactly `ContainerOptions::sample_bytes` of them.
using SampleProducer = std::function<void(const std::function<void(std::span<const std::uint8_t>)>& write)>;

struct ContainerOptions {
  std::uint64_t sample_bytes = 0;
  SampleProducer produce_samples;
  // The error texts of a chunk or a whole container beyond 32-bit sizes, and
  // of a producer that gave another length than announced.
  std::string chunk_too_large = "Container too large";
  std::string file_too_large = "Container too large";
  std::string wrong_sample_length = "Sample data has an unexpected length";
};

// Writes magic, size (4 + chunks), form type and the chunks (each odd body
// followed by a 0 pad byte) as the whole content of the file at `path`
// (created or truncated; a symbolic link there is refused), then flushes it
// to disk. Throws AudioError with the file system's message or the texts of
// the options.
void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<StreamChunk>& chunks, bool big_endian, const ContainerSource& source,
                          const ContainerOptions& options = {});

}  // namespace orvane::audio
