// libFLAC's I/O callbacks over bytes in memory or an open file descriptor,
// so the metadata-block reader and writer work on what we already hold
// instead of on scratch copies of whole files.
#pragma once

#include <FLAC/callback.h>

#include <cstdint>

#include "audio/text_util.h"

namespace orvane::audio {

// A read/write position over memory (read only) or a file descriptor.
struct FlacIo {
  ByteView memory;
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  bool eof = false;

  static FlacIo over_memory(ByteView bytes);
  // The descriptor stays owned by the caller.
  static FlacIo over_file(int fd);

  // Reads exactly out.size() bytes at offset (the position is unchanged);
  // false when the data ends first.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
};

// read, write, seek, tell and eof on a FlacIo* handle; no close.
FLAC__IOCallbacks flac_io_callbacks();

}  // namespace orvane::audio
