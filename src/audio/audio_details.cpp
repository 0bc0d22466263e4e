/*
 * Formats a duration and a broadcast-wave date for display, mapping unusable input to zero or to
 * an empty text.
 */
#include "audio/audio_details.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "audio/text_util.h"

namespace orvane::audio {

std::string format_duration(double seconds) {
  double ms_f = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds * 1000.0;
  std::uint64_t ms;
  // The constant rounds to 2^64 as a double. Converting that or more, infinity included, would be
  // undefined, so it is clamped.
  if (ms_f >= 18446744073709551615.0)
    ms = std::numeric_limits<std::uint64_t>::max();
  else
    ms = static_cast<std::uint64_t>(ms_f);
  // 3725.5 seconds are 3725500 ms and give "62:05.500".
  return fmt::format("{:02}:{:02}.{:03}", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

std::string format_origination_date(std::span<const std::uint8_t> field) {
  std::string text = utf8_lossy(field);
  auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  if (text.size() < 10) return {};
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!digit(i)) return {};
  // The separators may be any ASCII character, so "2024:05:01" becomes "2024-05-01".
  if (std::uint8_t(text[4]) >= 0x80 || std::uint8_t(text[7]) >= 0x80) return {};
  std::string year = text.substr(0, 4);
  if (year == "0000") return {};
  return fmt::format("{}-{}-{}", year, text.substr(5, 2), text.substr(8, 2));
}

}  // namespace orvane::audio
