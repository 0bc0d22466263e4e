// Text helpers of the audio layer: lossy UTF-8 conversion of file bytes,
// Unicode white-space trimming and lower-casing, little/big-endian readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace orvane::audio {

using ByteView = std::span<const std::uint8_t>;

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView bytes);
inline std::string utf8_lossy(std::string_view s) {
  return utf8_lossy(ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}
bool is_valid_utf8(std::string_view s);

// Removes Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// Removes NUL characters at the end.
std::string_view trim_trailing_nuls(std::string_view s);
// Stored text as shown: lossy UTF-8, trailing NULs dropped, white space trimmed.
std::string clean_text(std::span<const std::uint8_t> bytes);
// Full lower-casing, code point by code point.
std::string to_lower_unicode(std::string_view s);
std::string to_upper_unicode(std::string_view s);

inline std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}
inline std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}
inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * (3 - i)));
}
inline bool id_is(const std::uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

}  // namespace orvane::audio
