#include "database/result_fields.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>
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

namespace {

// Length of the run of plain printable ASCII at the start of `s`: the bytes a
// JSON string holds as they are. Eight bytes at a time while none of them is a
// control character, a quote, a backslash or a byte of 0x80 and up.
std::size_t plain_run(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t quote = w ^ (kOnes * '"'), backslash = w ^ (kOnes * '\\');
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
    const std::uint64_t zero_quote = (quote - kOnes) & ~quote, zero_backslash = (backslash - kOnes) & ~backslash;
    if ((w | below_space | zero_quote | zero_backslash) & kHighs) break;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
  }
  return i;
}

// Writes `s` as a JSON string into `out`, which takes bytes with put(data,
// size): standard escaping, and bytes that are not UTF-8 as the replacement
// character. One routine for every writer, so the text it measures is the
// text it writes.
template <class Out>
void escape_json_string(Out& out, std::string_view s) {
  out.put("\"", 1);
  for (std::size_t i = 0; i < s.size();) {
    // Runs of plain printable ASCII go out as they are.
    const std::size_t plain = i + plain_run(s.substr(i));
    if (plain > i) {
      out.put(s.data() + i, plain - i);
      i = plain;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Bytes that are not UTF-8 go out as the replacement character.
      std::size_t n = utf8_sequence(s, i);
      if (n == 0) {
        out.put("\xEF\xBF\xBD", 3);
        ++i;
      } else {
        out.put(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.put("\\\"", 2); break;
      case '\\': out.put("\\\\", 2); break;
      case '\b': out.put("\\b", 2); break;
      case '\f': out.put("\\f", 2); break;
      case '\n': out.put("\\n", 2); break;
      case '\r': out.put("\\r", 2); break;
      case '\t': out.put("\\t", 2); break;
      default: {
        // Other control characters (all below 0x20) as \u00xx.
        constexpr const char* kHex = "0123456789abcdef";
        const char code[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.put(code, 6);
      }
    }
    ++i;
  }
  out.put("\"", 1);
}

struct TextOut {
  std::string& text;
  void put(const char* p, std::size_t n) { text.append(p, n); }
};
struct CountOut {
  std::size_t bytes = 0;
  void put(const char*, std::size_t n) { bytes += n; }
};
struct MemoryOut {
  char* at;
  void put(const char* p, std::size_t n) {
    std::memcpy(at, p, n);
    at += n;
  }
};

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  TextOut text{out};
  escape_json_string(text, s);
}

std::size_t json_string_size(std::string_view s) {
  CountOut count;
  escape_json_string(count, s);
  return count.bytes;
}

char* write_json_string(char* out, std::string_view s) {
  MemoryOut memory{out};
  escape_json_string(memory, s);
  return memory.at;
}

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", v);
}

}  // namespace orvane::database
