// Reading duration texts: seconds for the too-short and too-long checks
// ("1:05.5" is 65.5), whole milliseconds for the folder search and Compare
// ("1:00:00.5" is 3600500).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::records {

// Two or three ":"-separated decimal numbers (minutes:seconds or
// hours:minutes:seconds, each part a floating-point number).
std::optional<double> parse_duration_seconds(std::string_view text);
// A clock of two or three unsigned parts, then an optional "." and at most
// three fraction digits.
std::optional<std::uint64_t> parse_duration_ms(std::string_view text);
// "m:ss.mmm" with unbounded minutes (62 minutes 3.5 s gives "62:03.500").
std::string format_duration_ms(std::uint64_t ms);

}  // namespace orvane::records
