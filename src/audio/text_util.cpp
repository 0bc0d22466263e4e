/*
 * Converts, checks, trims and re-cases text that may hold broken UTF-8. The lossy conversion and
 * the validity check share one strict sequence decoder, so they agree on what is invalid. Trimming
 * and case mapping decode through utf8proc instead and leave undecodable bytes in place. The
 * trimming functions return views into the caller's text, which must outlive them.
 */
#include "audio/text_util.h"

#include <utf8proc.h>

#include "core/text.h"

namespace orvane::audio {

namespace {

// Length of the valid UTF-8 sequence at p (1-4), or 0 when invalid; on an
// invalid sequence `bad` is the length of its maximal valid prefix (at least 1).
std::size_t sequence_length(const std::uint8_t* p, std::size_t left, std::size_t& bad) {
  // Requires at least one readable byte. The lead byte sets the length and narrows the range of
  // the second byte; later bytes may be anything from 0x80 to 0xBF.
  std::uint8_t b = p[0];
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    // These bounds refuse overlong forms (after E0 and F0), surrogates (after ED) and values above
    // U+10FFFF (after F4).
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    std::uint8_t c = p[i];
    std::uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    // For E2 82 41 this reaches 2, so the broken pair becomes one replacement character and the 41
    // is read afresh as "A".
    bad = i + 1;
  }
  return need;
}

// Decodes the code point ending at s[end-1]; returns its start.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // The caller must pass an end above zero, or the subtraction wraps.
  std::size_t i = end - 1;
  while (i > 0 && (std::uint8_t(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

}  // namespace

std::string utf8_lossy(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 1;
    std::size_t n = sequence_length(bytes.data() + i, bytes.size() - i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
      i += n;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t bad;
    std::size_t n = sequence_length(p + i, s.size() - i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + b),
                              utf8proc_ssize_t(s.size() - b), &c);
    if (n <= 0 || !core::text::is_unicode_white_space(c)) break;
    b += std::size_t(n);
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = previous_start(s, e);
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + start),
                              utf8proc_ssize_t(e - start), &c);
    // The decoded character must fill the span exactly. With a space followed by a stray 0x80 the
    // span is 2 bytes but the space decodes as 1, so trimming stops and the stray byte stays.
    if (n <= 0 || std::size_t(n) != e - start || !core::text::is_unicode_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string_view trim_trailing_nuls(std::string_view s) {
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

std::string clean_text(ByteView bytes) {
  std::string text = utf8_lossy(bytes);
  // NULs go first because they are not white space and would shield blanks before them: "Kick
  // \0\0" becomes "Kick". The view points into the local text, so it is copied before returning.
  return std::string(trim_unicode(trim_trailing_nuls(text)));
}

namespace {

// Maps every code point through `map`; bytes that are not valid UTF-8 stay.
template <class Ascii, class Map>
std::string map_code_points(std::string_view s, Ascii ascii, Map map) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = std::uint8_t(s[i]);
    if (b < 0x80) {
      out += char(ascii(b));
      ++i;
      continue;
    }
    utf8proc_int32_t c;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              utf8proc_ssize_t(s.size() - i), &c);
    if (n <= 0) {
      out += s[i++];
      continue;
    }
    // Four bytes hold any code point; the mapped character may take a different number of bytes
    // than the original.
    utf8proc_uint8_t buf[4];
    auto w = utf8proc_encode_char(map(c), buf);
    out.append(reinterpret_cast<const char*>(buf), std::size_t(w));
    i += std::size_t(n);
  }
  return out;
}

}  // namespace

std::string to_lower_unicode(std::string_view s) {
  return map_code_points(
      s, [](std::uint8_t b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }, utf8proc_tolower);
}

std::string to_upper_unicode(std::string_view s) {
  return map_code_points(
      s, [](std::uint8_t b) { return b >= 'a' && b <= 'z' ? b - 32 : b; }, utf8proc_toupper);
}

}  // namespace orvane::audio
