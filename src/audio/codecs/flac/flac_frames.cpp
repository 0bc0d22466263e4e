/*
 * Puts a FLAC frame under a new frame number without decoding its audio. append_renumbered_frame
 * reads just enough of the header to find where the coded number ends and where the CRC-8 sits,
 * writes the new number, and copies the other bytes unchanged. The CRC-8 has to be made first,
 * because the CRC-16 of the whole frame covers it too. Both checksums run from tables built at
 * compile time.
 */
#include "audio/codecs/flac/flac_frames.h"

#include <array>

namespace orvane::audio {

namespace {

constexpr auto make_crc8_table() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i;
    for (int k = 0; k < 8; ++k) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[i] = std::uint8_t(c);
  }
  return t;
}

// Eight tables, so the CRC-16 advances by eight bytes per step.
constexpr auto make_crc16_tables() {
  std::array<std::array<std::uint16_t, 256>, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned c = i << 8;
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
    t[0][i] = std::uint16_t(c);
  }
  // Entry t[k][i] is the CRC of byte i followed by k zero bytes, made by pushing one more zero
  // byte through t[k - 1][i].
  for (unsigned i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k)
      t[k][i] = std::uint16_t((t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 8]);
  return t;
}

constexpr auto kCrc8 = make_crc8_table();
constexpr auto kCrc16 = make_crc16_tables();

// The length of a coded frame number from its first byte; 0 when invalid.
std::size_t coded_number_length(std::uint8_t b) {
  // The count of leading one bits is the length: 0xE2 masked with 0xF0 gives 0xE0, so three bytes.
  // 0x80 to 0xBF and 0xFF match no length.
  if (b < 0x80) return 1;
  for (std::size_t n = 2; n <= 7; ++n)
    if ((b & (0xFF << (7 - n))) == std::uint8_t(0xFF << (8 - n))) return n;
  return 0;
}

void append_coded_number(std::vector<std::uint8_t>& out, std::uint32_t v) {
  if (v < 0x80) {
    out.push_back(std::uint8_t(v));
    return;
  }
  std::size_t n = v < 0x800 ? 2 : v < 0x10000 ? 3 : v < 0x200000 ? 4 : v < 0x4000000 ? 5 : 6;
  // The first byte holds n one bits, a zero and the top bits of v, and each later byte holds six
  // more. 300 takes two bytes: 0xC0 | 4 = 0xC4, then 0x80 | 44 = 0xAC.
  out.push_back(std::uint8_t((0xFF00 >> n) | (v >> (6 * (n - 1)))));
  for (std::size_t k = n - 1; k-- > 0;) out.push_back(std::uint8_t(0x80 | ((v >> (6 * k)) & 0x3F)));
}

}  // namespace

std::uint8_t flac_crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t c = 0;
  for (std::uint8_t b : bytes) c = kCrc8[c ^ b];
  return c;
}

std::uint16_t flac_crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t c = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // The 16-bit state overlaps only the first two bytes. Each byte uses the table numbered by how
    // many bytes follow it in the group.
    c = std::uint16_t(kCrc16[7][(c >> 8) ^ p[0]] ^ kCrc16[6][(c & 0xFF) ^ p[1]] ^ kCrc16[5][p[2]] ^
                      kCrc16[4][p[3]] ^ kCrc16[3][p[4]] ^ kCrc16[2][p[5]] ^ kCrc16[1][p[6]] ^
                      kCrc16[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--) c = std::uint16_t((c << 8) ^ kCrc16[0][(c >> 8) ^ *p++]);
  return c;
}

bool append_renumbered_frame(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> frame,
                             std::uint32_t number) {
  // Sync code with the fixed-block-size flag, two bytes of codes, the number.
  if (frame.size() < 4 + 1 + 1 + 2 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
  const std::size_t coded = coded_number_length(frame[4]);
  // append_coded_number writes six bytes at most, so the seven-byte form is refused.
  if (coded == 0 || coded > 6) return false;
  const unsigned size_code = frame[2] >> 4, rate_code = frame[2] & 0x0F;
  // These codes put the block size or sample rate in bytes after the number. Size code 7 with rate
  // code 12 gives 3 extra bytes, so after a one-byte number the CRC-8 is at index 8.
  const std::size_t extra = (size_code == 6   ? 1
                             : size_code == 7 ? 2
                                              : 0) +
                            (rate_code == 12                        ? 1
                             : (rate_code == 13 || rate_code == 14) ? 2
                                                                    : 0);
  const std::size_t header = 4 + coded + extra;  // without its CRC-8
  if (frame.size() < header + 1 + 2) return false;
  // Nothing was appended before this point, so a false result leaves out unchanged. Earlier frames
  // may precede start and must stay outside both checksums. The frame must not be a view into out,
  // which may reallocate.
  const std::size_t start = out.size();
  out.insert(out.end(), frame.begin(), frame.begin() + 4);
  append_coded_number(out, number);
  out.insert(out.end(), frame.begin() + std::ptrdiff_t(4 + coded),
             frame.begin() + std::ptrdiff_t(header));
  out.push_back(flac_crc8(std::span(out).subspan(start)));
  // Leaves out the old CRC-8 at index header and the old CRC-16 in the last two bytes.
  out.insert(out.end(), frame.begin() + std::ptrdiff_t(header + 1), frame.end() - 2);
  const std::uint16_t crc = flac_crc16(std::span(out).subspan(start));
  out.push_back(std::uint8_t(crc >> 8));
  out.push_back(std::uint8_t(crc));
  return true;
}

}  // namespace orvane::audio
