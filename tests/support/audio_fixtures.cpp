/*
 * Assembles WAVE files in memory, with each integer split into bytes by shifts so the host's byte
 * order never matters. The put functions append to a growing buffer, the fmt functions use them to
 * form a chunk body, and riff_wave puts headers around such bodies. The result can go to disk for
 * a shell command to work on.
 */
#include "support/audio_fixtures.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "audio/audio_error.h"

namespace orvane::test {

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

void put_le16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void put_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void put_be16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v >> 8));
  b.push_back(std::uint8_t(v));
}
void put_be32(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  Bytes b;
  put_le16(b, tag);
  put_le16(b, channels);
  put_le32(b, rate);
  // Byte rate, then the size of one frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
  put_le32(b, rate * channels * (bits / 8));
  put_le16(b, std::uint16_t(channels * (bits / 8)));
  put_le16(b, bits);
  return b;
}

Bytes fmt_extensible(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits) {
  Bytes b = fmt_body(0xFFFE, channels, rate, bits);
  // Counts the bytes that follow it: 2 + 4 + 2 + 14 = 22, on top of the 16 from fmt_body and these
  // 2.
  put_le16(b, 22);
  put_le16(b, bits);
  put_le32(b, 0);
  put_le16(b, sub_tag);
  static const std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), guid_tail, guid_tail + 14);
  return b;
}

Bytes riff_wave(const std::vector<std::pair<std::string, Bytes>>& chunks) {
  Bytes b = bytes_of("RIFF");
  // Holds the place of the size, which is known only once the chunks are in.
  put_le32(b, 0);
  auto w = bytes_of("WAVE");
  b.insert(b.end(), w.begin(), w.end());
  for (const auto& [id, body] : chunks) {
    b.insert(b.end(), id.begin(), id.end());
    put_le32(b, std::uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    // The pad byte is left out of the chunk's own size but counts in the RIFF size: a 3-byte body
    // stores 3 and takes up 12 bytes with its header.
    if (body.size() & 1) b.push_back(0);
  }
  std::uint32_t size = std::uint32_t(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + std::size_t(i)] = std::uint8_t(size >> (8 * i));
  return b;
}

void write_bytes(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

int run(const std::string& command) {
  int rc = std::system(command.c_str());
  // system returns a wait status, so a command that exits with 3 has to be unpacked to give 3.
  return rc == -1 ? -1 : WEXITSTATUS(rc);
}

bool have_tool(const std::string& name) {
  return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Exceptions of other types pass through to the caller.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const orvane::audio::AudioError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace orvane::test
