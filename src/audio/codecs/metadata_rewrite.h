// A metadata write into a RIFF/WAVE or FORM/AIFF file: the chunks the write
// owns are replaced where they stand, chunks it adds take the place of
// padding left for them before the audio or go at the end, and every other
// chunk stays, before and after the audio. The audio itself is not moved
// when the chunks before it keep their length (or shrink, the room left to
// a padding chunk); otherwise the file is written anew beside itself and
// renamed over it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/container/file_chunks.h"

namespace orvane::audio {

struct NewChunk {
  ChunkId id{};
  std::vector<std::uint8_t> body;
};

// What the write does with one chunk of the file: nothing to keep it as it
// is, else the chunks to put in its place (an empty list drops it).
using ChunkDecision = std::optional<std::vector<NewChunk>>;

struct MetadataRewrite {
  bool big_endian = false;
  ChunkId magic{}, form_type{};
  // The sound chunk among the file's chunks; never passed to `decide`.
  const FileChunk* sound = nullptr;
  // Its stored size (the file may end before it does).
  std::uint64_t sound_stored_size = 0;
  std::function<ChunkDecision(const FileChunk&)> decide;
  // Chunks the file lacks.
  std::vector<NewChunk> added;
  // The padding chunk of the container ("JUNK"); none when it has none.
  std::optional<ChunkId> padding;
  std::string file_too_large;
  std::string sound_cut_short;  // when chunks must follow a sound chunk the file cuts short
};

void rewrite_metadata_chunks(const std::string& path, const FileHandle& file, std::uint64_t length,
                             const std::vector<FileChunk>& chunks, const MetadataRewrite& rewrite);

}  // namespace orvane::audio
