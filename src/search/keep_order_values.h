// Reading a column value as something the Keep Order can rank by size: a whole
// number, a duration, or a date with a time of day. Integers rank below
// durations, durations below dates; a text of none of these forms is unreadable.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace orvane::search {

struct SortValue {
  enum class Kind : std::uint8_t { Integer, Duration, Date, Unreadable };
  Kind kind = Kind::Unreadable;
  // Integer: the value. Duration: the total in milliseconds. Date: days since
  // 1970-01-01.
  std::int64_t primary = 0;
  // Date only: seconds of the day, then nanoseconds.
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;

  bool readable() const { return kind != Kind::Unreadable; }
};

// The error text of an unreadable value.
inline constexpr std::string_view kInvalidSortFormat = "Invalid format";

SortValue parse_sort_value(std::string_view text);
// Orders two readable values: by kind first, then by value.
std::strong_ordering compare_sort_values(const SortValue& a, const SortValue& b);

// Strict whole-number reading: an optional sign and one or more ASCII digits
// that fit in 64 signed bits.
bool parse_strict_i64(std::string_view text, std::int64_t& out);

}  // namespace orvane::search
