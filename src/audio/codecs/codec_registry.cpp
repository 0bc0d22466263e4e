/*
 * Picks a codec by file extension, ignoring case: path_extension isolates the text after the last
 * dot and codec_for_path looks it up in codec_table.
 */
#include "audio/codecs/codec_registry.h"

#include <fmt/format.h>

#include "audio/audio_error.h"
#include "audio/text_util.h"

namespace orvane::audio {

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".aiff" gives none, "take.AIFF" gives
  // "AIFF" and "take." gives an empty string.
  if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

std::string lower_extension(const std::filesystem::path& path) {
  auto e = path_extension(path);
  return e ? to_lower_unicode(utf8_lossy(*e)) : std::string();
}

std::unique_ptr<Codec> codec_for_path(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) throw AudioError("Invalid file extension");
  std::string lower = to_lower_unicode(*ext);
  for (const CodecEntry& e : codec_table())
    if (e.extension == lower) return e.make();
  throw AudioError(fmt::format("No codec found for extension: {}", *ext));
}

}  // namespace orvane::audio
