/*
 * Reads a broadcast-wave bext block by fixed offsets, passing its text fields through
 * fixed_field_text and storing those that are not blank with AudioMetadata::set, which also fills
 * any synonym keys.
 */
#include <algorithm>
#include <string>

#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

std::optional<std::string> fixed_field_text(ByteView field) {
  // The field ends at its first NUL: what follows is left-over bytes.
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t(0));
  std::string text = utf8_lossy(field.first(std::size_t(nul - field.begin())));
  std::string_view t = trim_unicode(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void parse_bext(AudioMetadata& md, ByteView block) {
  // The fixed part is 602 bytes; refusing less keeps every offset below in range, the eight bytes
  // at 338 included.
  if (block.size() < 602) return;
  if (auto t = fixed_field_text(block.subspan(0, 256))) md.set("Description", *t);
  if (auto t = fixed_field_text(block.subspan(256, 32))) {
    md.set("Originator", *t);
    // The designer keys are a separate synonym group, which the line above does not fill.
    md.set("USER_DESIGNER", *t);
  }
  if (auto t = fixed_field_text(block.subspan(288, 32))) md.set("OriginatorReference", *t);
  if (auto t = fixed_field_text(block.subspan(320, 10))) md.set("OriginationDate", *t);
  if (auto t = fixed_field_text(block.subspan(330, 8))) md.set("OriginationTime", *t);
  md.set("TimeReference", std::to_string(le64(block.data() + 338)));
  if (block.size() > 602)
    if (auto t = fixed_field_text(block.subspan(602))) md.set("CodingHistory", *t);
}

}  // namespace orvane::audio
