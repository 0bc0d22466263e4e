// Picks the codec for a path by its lower-cased extension. The list of codecs
// lives in codec_table.cpp; a new codec adds its line there.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/codecs/codec.h"

namespace orvane::audio {

struct CodecEntry {
  std::string_view extension;  // lower case, without the dot
  std::unique_ptr<Codec> (*make)();
};

// Every registered codec, one entry per extension.
std::span<const CodecEntry> codec_table();

// The extension of the path's final component: after its last dot; none for
// a name without a dot or whose only dot leads; empty for a trailing dot.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// That extension lower-cased, invalid UTF-8 replaced; empty when there is none.
std::string lower_extension(const std::filesystem::path& path);

// Throws "Invalid file extension" or "No codec found for extension: {}".
std::unique_ptr<Codec> codec_for_path(const std::filesystem::path& path);

}  // namespace orvane::audio
