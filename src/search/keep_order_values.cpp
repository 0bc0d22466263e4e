/*
 * Column text becomes a sortable value by trying a whole number, a duration, a date with time and
 * a plain date in that order. The first reader that accepts the entire text decides the kind. The
 * duration and date readers fill the result only on success, so a failed attempt leaves nothing
 * behind for the next. Values of one kind compare by their primary number, and dates then by time
 * of day.
 */
#include "search/keep_order_values.h"

#include <charconv>
#include <limits>
#include <vector>

namespace orvane::search {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  // Division rounds towards zero, so negative years are shifted to round down: year -1 falls in
  // era -1 as year 399 of it.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Gives 0 for 1 March and 306 for 1 January.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. For 1970-01-01, era 4 and day 135080 add up to 719468, so the
  // result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, as it indexes the table.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads 1 to `max_digits` digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, std::size_t max_digits, std::int64_t& out) {
  std::size_t start = pos;
  std::int64_t v = 0;
  // Reading stops at the limit even if more digits follow, and the caller's next check then fails:
  // `2024-123-01` reads month 12 and finds `3` where `-` is due. Limits of up to 9 digits also
  // rule out overflow.
  while (pos < s.size() && is_digit(s[pos]) && pos - start < max_digits) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// "%Y-%m-%d" at `pos`: a year with an optional sign, a month and a day of one
// or two digits, checked against the calendar.
bool read_date(std::string_view s, std::size_t& pos, std::int64_t& days) {
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  std::int64_t y = 0, m = 0, d = 0;
  if (!read_number(s, pos, 9, y)) return false;
  if (negative) y = -y;
  if (!expect(s, pos, '-') || !read_number(s, pos, 2, m) || !expect(s, pos, '-') ||
      !read_number(s, pos, 2, d))
    return false;
  // The month is tested first, so days_in_month is not called with one outside its table.
  if (m < 1 || m > 12 || d < 1 || d > static_cast<std::int64_t>(days_in_month(y, static_cast<unsigned>(m))))
    return false;
  days = days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  return true;
}

bool parse_date_time(std::string_view s, SortValue& out) {
  std::size_t pos = 0;
  std::int64_t days = 0, h = 0, mi = 0, sec = 0;
  if (!read_date(s, pos, days)) return false;
  if (!expect(s, pos, ' ')) return false;
  if (!read_number(s, pos, 2, h) || !expect(s, pos, ':') || !read_number(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !read_number(s, pos, 2, sec))
    return false;
  if (pos != s.size() || h > 23 || mi > 59 || sec > 60) return false;
  out.kind = SortValue::Kind::Date;
  out.primary = days;
  // A leap second reads as the last second of the day with a full second of
  // nanoseconds, so it sorts after 23:59:59.
  if (sec == 60) {
    // 23:59:60 is stored as 86399 seconds plus a full second of nanoseconds, after 23:59:59 and
    // still before the next day.
    out.seconds = h * 3600 + mi * 60 + 59;
    out.nanos = 1'000'000'000;
  } else {
    out.seconds = h * 3600 + mi * 60 + sec;
    out.nanos = 0;
  }
  return true;
}

bool parse_date(std::string_view s, SortValue& out) {
  s = trim(s);
  std::size_t pos = 0;
  std::int64_t days = 0;
  if (!read_date(s, pos, days) || pos != s.size()) return false;
  out.kind = SortValue::Kind::Date;
  out.primary = days;
  out.seconds = 0;
  out.nanos = 0;
  return true;
}

bool parse_duration(std::string_view s, SortValue& out) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last part is stored too.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ':' || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      if (parts.size() > 4) return false;
      start = i + 1;
    }
  }
  if (parts.size() != 3 && parts.size() != 4) return false;
  std::int64_t v[4] = {0, 0, 0, 0};
  const std::size_t offset = 4 - parts.size();  // three parts have no hours
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!parse_strict_i64(parts[i], v[offset + i])) return false;
  // A part may be any 64-bit number, so the sum is worked out in 128 bits and checked before
  // narrowing. `01:02:03.500` gives 3723 seconds and 3723500 milliseconds.
  const __int128 seconds = static_cast<__int128>(v[0]) * 3600 + static_cast<__int128>(v[1]) * 60 + v[2];
  const __int128 total_ms = seconds * 1000 + v[3];
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  if (total_ms > kMax || total_ms < -kMax) return false;
  out.kind = SortValue::Kind::Duration;
  out.primary = static_cast<std::int64_t>(total_ms);
  return true;
}

}  // namespace

bool parse_strict_i64(std::string_view text, std::int64_t& out) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  // Checking every character here refuses a second sign, as in `+-5`, before from_chars sees the
  // text.
  for (char c : digits)
    if (!is_digit(c)) return false;
  // from_chars takes a leading '-' but not '+'.
  std::string_view num = text.front() == '+' ? text.substr(1) : text;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), out);
  // A number too large for 64 bits is an error here, so 9223372036854775808 is not taken as an
  // integer.
  return ec == std::errc() && ptr == num.data() + num.size();
}

SortValue parse_sort_value(std::string_view text) {
  SortValue v;
  std::int64_t i = 0;
  if (parse_strict_i64(text, i)) {
    v.kind = SortValue::Kind::Integer;
    v.primary = i;
    return v;
  }
  // A date with time also splits into three parts at its colons, but `2024-01-31 10` is not a
  // whole number, so it passes on to the date readers.
  if (parse_duration(text, v)) return v;
  if (parse_date_time(text, v)) return v;
  if (parse_date(text, v)) return v;
  return SortValue{};
}

std::strong_ordering compare_sort_values(const SortValue& a, const SortValue& b) {
  // Values of different kinds follow the order of the enumerators, which keeps the ordering
  // consistent in a column of mixed kinds.
  if (a.kind != b.kind) return static_cast<int>(a.kind) <=> static_cast<int>(b.kind);
  if (auto c = a.primary <=> b.primary; c != 0) return c;
  // Only the date readers set seconds and nanoseconds, so the other kinds are settled by the
  // primary number.
  if (a.kind != SortValue::Kind::Date) return std::strong_ordering::equal;
  if (auto c = a.seconds <=> b.seconds; c != 0) return c;
  return a.nanos <=> b.nanos;
}

}  // namespace orvane::search
