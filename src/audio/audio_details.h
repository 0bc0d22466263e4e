// What a codec reports about a file without decoding it (the folder search's
// columns), and the two formatters those details use.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvane::audio {

struct AudioDetails {
  std::string duration;  // format_duration, or "Unknown"
  std::string description;
  std::string origination_date;  // year-month-day, or empty
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits_per_sample = 0;
};

// "MM:SS.mmm" with minutes not capped at 59; negative and NaN count as 0.
std::string format_duration(double seconds);
// The 10-byte broadcast-wave OriginationDate as "YYYY-MM-DD", or empty.
std::string format_origination_date(std::span<const std::uint8_t> field);

}  // namespace orvane::audio
