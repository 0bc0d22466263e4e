// RIFF and IFF FORM containers read and rewritten through file handles
// instead of whole-file buffers: the chunk list of a file on disk (walked by
// the same rules as parse_chunks), and a container written chunk by chunk
// where a chunk body is made of owned bytes, a range copied from the source
// and streamed sample data of known length.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/container/chunks.h"
#include "audio/io/file_io.h"

namespace orvane::audio {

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

// One chunk of the container to write: `head`, then `copy_length` bytes of
// the source from `copy_offset`, then (when `samples`) the streamed sample
// bytes.
struct PlannedChunk {
  ChunkId id;
  std::vector<std::uint8_t> head;
  std::uint64_t copy_offset = 0;
  std::uint64_t copy_length = 0;
  bool samples = false;
};

// Writes magic, size, form type and the chunks to path (created or
// truncated, a link at the path refused). `sample_bytes` is the exact length
// the writer callback of `produce_samples` will give. Throws AudioError with
// the file system's message, or when the container would exceed 4 GiB.
using SampleProducer = std::function<void(const std::function<void(std::span<const std::uint8_t>)>& write)>;
void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<PlannedChunk>& chunks, bool big_endian, const FileHandle& source,
                          std::uint64_t sample_bytes, const SampleProducer& produce_samples);

}  // namespace orvane::audio
