// The readers of the per-record measurements that search stages leave as text
// in a record's synthetic columns, and the JSON text helpers of result rows.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <array>

namespace orvane::database {

// A decimal floating-point number, the whole text (an optional leading "+",
// "inf" and "nan" accepted); none otherwise.
std::optional<double> parse_float_text(std::string_view text);
// An unsigned decimal integer with an optional leading "+" that fits in 64 bits.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// "id:value" pieces joined by ","; bad pieces are skipped, a later id wins.
// None when no piece was accepted.
std::optional<std::map<std::uint64_t, double>> parse_similarity_text(std::string_view text);
// A finite number, else none.
std::optional<double> parse_peak_text(std::string_view text);
// Head, tail and gap seconds: the first three numbers of the ","-separated
// pieces that read as numbers, the third 0 when only two do; none below two.
std::optional<std::array<double, 3>> parse_trim_text(std::string_view text);
// Target rate and bandwidth, "rate,bandwidth"; none unless both read as u32.
std::optional<std::array<std::uint32_t, 2>> parse_downsample_text(std::string_view text);

// JSON writing into a text: a string with standard escaping, a number in the
// shortest form that reads back (null when not finite).
void append_json_string(std::string& out, std::string_view s);
// The same string's size in bytes as written, and the string written at
// `out` (room for exactly that size); returns the end of what was written.
std::size_t json_string_size(std::string_view s);
char* write_json_string(char* out, std::string_view s);
void append_json_number(std::string& out, double v);

}  // namespace orvane::database
