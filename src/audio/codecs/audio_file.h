// An audio file on disk tied to its codec and, once loaded, to its decoded
// audio and metadata; the entry points that open and decode files by path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/codecs/codec.h"
#include "audio/metadata/audio_metadata.h"

namespace orvane::audio {

struct AudioFile {
  std::filesystem::path path;
  std::optional<AudioBuffer> buffer;
  std::optional<AudioMetadata> metadata;
  std::unique_ptr<Codec> codec;  // null when no codec serves the extension

  // Decodes through the codec and returns the file with `buffer` filled.
  AudioFile decode() &&;
};

// Path and codec only; throws "Input file does not exist: {}" when the path's
// attributes cannot be read. A path without a codec opens without one.
AudioFile open_audio_file(const std::filesystem::path& path);
// Opened, decoded and its metadata read.
AudioFile open_with_metadata(const std::filesystem::path& path);
// Sample rate and planar channels; throws "no audio decoded" without samples.
std::pair<std::uint32_t, std::vector<std::vector<float>>> decode_audio_file(
    const std::filesystem::path& path);

}  // namespace orvane::audio
