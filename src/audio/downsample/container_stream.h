// RIFF and IFF FORM containers rewritten through file handles instead of
// whole-file buffers: a container written chunk by chunk where a chunk body
// is made of owned bytes, a range copied from the source and streamed sample
// data of known length.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/container/chunks.h"
#include "audio/container/file_chunks.h"
#include "audio/io/file_io.h"

namespace orvane::audio {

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
// truncated, a link at the path refused) and flushes it to disk.
// `sample_bytes` is the exact length the writer callback of
// `produce_samples` will give. Throws AudioError with the file system's
// message, or when the container would exceed 4 GiB.
using SampleProducer = std::function<void(const std::function<void(std::span<const std::uint8_t>)>& write)>;
void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<PlannedChunk>& chunks, bool big_endian, const FileHandle& source,
                          std::uint64_t sample_bytes, const SampleProducer& produce_samples);

}  // namespace orvane::audio
