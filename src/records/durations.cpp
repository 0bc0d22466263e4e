/*
 * Turns clock texts of two or three colon-separated parts into seconds or whole milliseconds, and
 * milliseconds back into text. Both parsers split at the colons and fold the parts from left to
 * right in base 60. The seconds parser works in floating point and allows blanks around each part;
 * the millisecond parser uses overflow-checked integers and trims only the whole text. Text that
 * doesn't fit yields nullopt.
 */
#include "records/durations.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/path_names.h"

namespace orvane::records {

namespace {

// Gives one part more than there are separators, empty ones included: "1::2" gives three, and the
// part parsers reject the empty middle one. The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  for (;;) {
    auto j = text.find(sep, i);
    if (j == std::string_view::npos) {
      parts.push_back(text.substr(i));
      return parts;
    }
    parts.push_back(text.substr(i, j - i));
    i = j + 1;
  }
}

// A decimal floating-point number in its usual syntax (sign, digits,
// fraction, exponent; also inf and nan), the whole text.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    // strtod would also take hexadecimal forms and leading blanks.
    if (c == 'x' || c == 'X' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')
      return std::nullopt;
  }
  // strtod needs a terminating NUL, which a view doesn't promise.
  std::string copy(text);
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the step, as unsigned arithmetic would wrap silently: v * 10 + d fits exactly
    // when v <= (max - d) / 10.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// `mul` must not be zero. On false, `acc` may already be multiplied, so the caller has to discard
// it.
bool mul_add(std::uint64_t& acc, std::uint64_t mul, std::uint64_t add) {
  if (acc > std::numeric_limits<std::uint64_t>::max() / mul) return false;
  acc *= mul;
  if (acc > std::numeric_limits<std::uint64_t>::max() - add) return false;
  acc += add;
  return true;
}

}  // namespace

std::optional<double> parse_duration_seconds(std::string_view text) {
  auto parts = split(core::trim_unicode(text), ':');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  double total = 0;
  for (auto part : parts) {
    auto v = parse_decimal(core::trim_unicode(part));
    if (!v) return std::nullopt;
    total = total * 60 + *v;
  }
  return total;
}

std::optional<std::uint64_t> parse_duration_ms(std::string_view text) {
  text = core::trim_unicode(text);
  std::string_view clock = text, fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    clock = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  auto parts = split(clock, ':');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  if (fraction.size() > 3) return std::nullopt;
  for (char c : fraction)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (auto part : parts) {
    auto v = parse_unsigned(part);
    // Parts have no upper limit of 59: "0:90" gives 90 seconds.
    if (!v || !mul_add(value, 60, *v)) return std::nullopt;
  }
  std::uint64_t ms = 0;
  // Pads on the right to three digits: "5" gives 500, "05" gives 50 and no fraction gives 0.
  for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  if (!mul_add(value, 1000, ms)) return std::nullopt;
  return value;
}

std::string format_duration_ms(std::uint64_t ms) {
  return fmt::format("{}:{:02}.{:03}", ms / 60000, (ms / 1000) % 60, ms % 1000);
}

}  // namespace orvane::records
