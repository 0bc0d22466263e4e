/*
 * Converts path bytes to text and back, with a NUL as the mark between the readable part and the
 * hexadecimal digits. Both to_path and readable split at the first NUL, so to_text must let no
 * other NUL into the readable part.
 */
#include "core/path_form.h"

#include "core/path_names.h"

namespace orvane::core::path_form {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The bytes "a" and 0xFF become "a", U+FFFD, NUL and "61ff". Bytes that hold a NUL take this form
// too, with "?" shown in its place.
std::string to_text(std::string_view bytes) {
  if (core::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos) return std::string(bytes);
  std::string out = core::lossy_utf8(bytes);
  for (char& c : out)
    if (c == '\0') c = '?';
  out.push_back('\0');
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string to_path(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::string(text);
  const std::string_view hex = text.substr(nul + 1);
  if (hex.size() % 2 != 0) return {};
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  // A path handed on as a C string would end at a NUL, so digits such as "6100" give an empty
  // text.
  if (out.find('\0') != std::string::npos) return {};
  return out;
}

std::string_view readable(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace orvane::core::path_form
