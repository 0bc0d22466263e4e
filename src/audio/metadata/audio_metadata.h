// The in-memory form of an audio file's descriptive metadata, whatever its
// container: prefixed keys ("USER_", "ASWG_", "BEXT_", "STEINBERG_", "TAG_",
// "INFO_", unprefixed broadcast-wave and ID3v1 names) tied together by synonym
// groups, the embedded pictures, and the format facts of the file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::audio {

struct Picture {
  std::string mime_type;
  std::string description;
  std::vector<std::uint8_t> data;
  // The picture's role as FLAC and ID3 number them (0 other, 3 front cover).
  std::uint32_t type = 0;

  bool operator==(const Picture&) const = default;
};

// The keys of `key`'s synonym group, in lookup order; empty when it has none.
// A view of a constant table.
std::span<const std::string_view> metadata_key_synonyms(std::string_view key);

struct AudioMetadata {
  std::vector<Picture> pictures;
  // One value per key; keys compare exactly.
  std::map<std::string, std::string, std::less<>> fields;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t format_tag = 1;

  // Stores the value, trimmed at both ends and otherwise as given (inner line
  // breaks kept), under every key of the key's synonym group, or under the
  // key itself when it has no group.
  void set(std::string_view key, std::string_view value);
  // The value of the first synonym present, else the key's own value.
  std::optional<std::string> get(std::string_view key) const;

  bool operator==(const AudioMetadata&) const = default;
};

}  // namespace orvane::audio
