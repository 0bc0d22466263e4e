/*
 * Lower-cases, trims and splits UTF-8 text by code point, for which plain byte functions would not
 * do. The three functions walk the text with decode, which also gives the length to step by.
 * Invalid bytes are never treated as white space and are carried through unchanged.
 */
#include "mcp/protocol/unicode_text.h"

#include <utf8proc.h>

#include "core/text.h"

namespace orvane::mcp {

namespace {

// The code point at `pos` and its length in bytes; -1 for an invalid sequence.
utf8proc_int32_t decode(std::string_view text, std::size_t pos, std::size_t& length) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // An invalid sequence counts as one byte, so the loops move on and try again at the next byte.
  length = n > 0 ? static_cast<std::size_t>(n) : 1;
  return n > 0 ? cp : -1;
}

bool space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto cp = decode(text, pos, length);
  return cp >= 0 && core::text::is_unicode_white_space(static_cast<char32_t>(cp));
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    auto cp = decode(text, pos, length);
    if (cp < 0) {
      out += text[pos];
    } else {
      utf8proc_uint8_t buf[4];
      // The mapping is one code point to one, so four bytes are enough, though the length in bytes
      // may change.
      auto n = utf8proc_encode_char(utf8proc_tolower(cp), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    pos += length;
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!space_at(text, begin, length)) break;
    begin += length;
  }
  // The end is found by scanning forward, since code points differ in length. For "a b " it is 1
  // after "a" and 3 after "b", and the last space leaves it at 3.
  std::size_t end = begin;  // end of the last non-space code point
  for (std::size_t pos = begin; pos < text.size();) {
    std::size_t length = 0;
    bool space = space_at(text, pos, length);
    pos += length;
    if (!space) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> split_unicode_space(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 0;
    bool space = space_at(text, pos, length);
    if (space) {
      // Runs of spaces and leading spaces give no empty words.
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before reuse.
      word.clear();
    } else {
      word.append(text.substr(pos, length));
    }
    pos += length;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace orvane::mcp
