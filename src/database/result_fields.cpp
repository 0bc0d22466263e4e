#include "database/result_fields.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane::database {

namespace {

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[i];
  if (c < 0x80) return 1;
  std::size_t n = 0;
  std::uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n >= s.size()) return 0;
  for (std::size_t k = 1; k <= n; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n + 1;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

std::optional<double> parse_float_text(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ptr != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero, as the usual readers do.
    bool neg = t.front() == '-';
    std::string_view digits = neg ? t.substr(1) : t;
    auto e = digits.find_first_of("eE");
    bool big = e == std::string_view::npos || digits[e + 1] != '-';
    return big ? (neg ? -HUGE_VAL : HUGE_VAL) : (neg ? -0.0 : 0.0);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<std::map<std::uint64_t, double>> parse_similarity_text(std::string_view text) {
  std::map<std::uint64_t, double> out;
  for (std::string_view piece : split(text, ',')) {
    auto colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    auto id = parse_u64_text(piece.substr(0, colon));
    auto value = parse_float_text(piece.substr(colon + 1));
    if (!id || !value) continue;
    out[*id] = *value;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<double> parse_peak_text(std::string_view text) {
  auto v = parse_float_text(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::array<double, 3>> parse_trim_text(std::string_view text) {
  std::vector<double> numbers;
  for (std::string_view piece : split(text, ',')) {
    if (auto v = parse_float_text(piece)) numbers.push_back(*v);
    if (numbers.size() == 3) break;
  }
  if (numbers.size() < 2) return std::nullopt;
  return std::array<double, 3>{numbers[0], numbers[1], numbers.size() > 2 ? numbers[2] : 0.0};
}

std::optional<std::array<std::uint32_t, 2>> parse_downsample_text(std::string_view text) {
  auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto a = parse_u64_text(text.substr(0, comma));
  auto b = parse_u64_text(text.substr(comma + 1));
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (!a || !b || *a > kMax || *b > kMax) return std::nullopt;
  return std::array<std::uint32_t, 2>{static_cast<std::uint32_t>(*a), static_cast<std::uint32_t>(*b)};
}

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // Runs of plain printable ASCII go out as they are.
    std::size_t plain = i;
    while (plain < s.size()) {
      auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++plain;
    }
    if (plain > i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Bytes that are not UTF-8 go out as the replacement character.
      std::size_t n = utf8_sequence(s, i);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        else
          out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
}

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", v);
}

}  // namespace orvane::database
