/*
 * Makes a random hex secret and compares a given text with it. The comparison gathers all
 * differences in one byte and decides at the end, so it has no early exit.
 */
#include "mcp/protocol/secret.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace orvane::mcp {

std::string make_secret() {
  std::array<unsigned char, 32> bytes{};
  if (getentropy(bytes.data(), bytes.size()) != 0)
    throw std::runtime_error(std::string("random source failed: ") + std::strerror(errno));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    // The high four bits come first: byte 0x3f becomes "3f".
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

bool secret_matches(std::string_view given, std::string_view secret) {
  // Every byte of the secret is looked at whatever the given text holds.
  unsigned char diff = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(secret[i]));
  }
  // An empty secret matches nothing, not even an empty text.
  return diff == 0 && !secret.empty();
}

}  // namespace orvane::mcp
