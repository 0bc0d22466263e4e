/*
 * Packs integers, floats and chunk lists into the bytes of audio files, and reads chunks and
 * integers back out of such bytes. The writers push one byte at a time through le and be, so the
 * output does not depend on the byte order of the host. wav_pcm hands its chunk list to riff_wave,
 * while form writes its container itself. The chunk lookups go through audio::parse_chunks, so
 * they see a file as that parser does.
 */
#include "audio_convert/convert_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "audio/container/chunks.h"

namespace orvane::test {

namespace {
// Keeps the low n bytes, lowest first. A negative sample cast to unsigned keeps its two's
// complement bits: -2 with n = 2 gives FE FF.
void le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
}  // namespace

std::vector<std::int64_t> wave(std::size_t n, std::int64_t amp) {
  std::vector<std::int64_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::int64_t(double(amp) * std::sin(double(i) * 0.05));
  return v;
}

Bytes pcm_le(const std::vector<std::vector<std::int64_t>>& channels, int bytes) {
  Bytes b;
  // The first channel sets the frame count and ch[f] is not bounds-checked, so the other channels
  // must be at least as long.
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  for (std::size_t f = 0; f < frames; ++f)
    for (const auto& ch : channels) le(b, std::uint64_t(ch[f]), bytes);
  return b;
}

Bytes pcm_f32(const std::vector<std::vector<float>>& channels, bool little_endian) {
  Bytes b;
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  for (std::size_t f = 0; f < frames; ++f)
    for (const auto& ch : channels) {
      std::uint32_t u;
      // Copies the bits of the float rather than converting its value: 1.0f becomes 0x3F800000,
      // written little-endian as 00 00 80 3F.
      std::memcpy(&u, &ch[f], 4);
      little_endian ? le(b, u, 4) : be(b, u, 4);
    }
  return b;
}

Bytes wav_pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, const Bytes& data, const Chunks& before,
              const Chunks& after) {
  Chunks all{{"fmt ", fmt_body(1, channels, rate, bits)}};
  all.insert(all.end(), before.begin(), before.end());
  // Chunks are neither checked nor merged, so a second "data" in after ends up in the file as
  // given.
  all.push_back({"data", data});
  all.insert(all.end(), after.begin(), after.end());
  return riff_wave(all);
}

Bytes extended_rate(double rate) {
  Bytes b;
  int exp = 0;
  double m = std::frexp(rate, &exp);  // rate = m * 2^exp, 0.5 <= m < 1
  // For 48000, frexp gives m = 0.732421875 and exp = 16. The exponent field is 16383 + 15 = 0x400E
  // and the mantissa starts with BB 80. As m is at least 0.5, the top mantissa bit is set, which
  // this format stores explicitly. The rate must be above zero.
  const std::uint64_t mantissa = std::uint64_t(std::ldexp(m, 64));
  be(b, std::uint64_t(16383 + exp - 1), 2);
  be(b, mantissa, 8);
  return b;
}

Bytes form(const std::string& type, const Chunks& chunks) {
  Bytes b;
  append(b, "FORM");
  // Holds the place of the size, which is known and written in only after the last chunk.
  be(b, 0, 4);
  append(b, type);
  for (const auto& [id, body] : chunks) {
    append(b, id);
    be(b, body.size(), 4);
    b.insert(b.end(), body.begin(), body.end());
    // The pad byte keeps chunks on even offsets. It is left out of the chunk's own size but
    // counted in the FORM size.
    if (body.size() & 1) b.push_back(0);
  }
  const std::uint32_t size = std::uint32_t(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + std::size_t(i)] = std::uint8_t(size >> (8 * (3 - i)));
  return b;
}

Bytes aiff_comm(std::uint16_t channels, std::uint32_t frames, std::uint16_t bits, double rate,
                const std::string& compression) {
  Bytes b;
  be(b, channels, 2);
  be(b, frames, 4);
  be(b, bits, 2);
  Bytes r = extended_rate(rate);
  b.insert(b.end(), r.begin(), r.end());
  // Without a compression type the body is 18 bytes, with one it is 24. The type must have four
  // characters, which is not checked here.
  if (!compression.empty()) {
    append(b, compression);
    b.push_back(0);  // empty Pascal name, padded
    b.push_back(0);
  }
  return b;
}

Bytes ssnd(const Bytes& sound) {
  // The eight zero bytes are the offset and block size fields that come before the sound in an
  // SSND chunk.
  Bytes b(8, 0);
  b.insert(b.end(), sound.begin(), sound.end());
  return b;
}

Bytes chunk_body(const Bytes& file, const std::string& id, bool big_endian) {
  for (const auto& c : audio::parse_chunks(file, big_endian))
    if (std::memcmp(c.id.data(), id.data(), 4) == 0) return Bytes(c.data.begin(), c.data.end());
  // A missing chunk throws, so it cannot be mistaken for a chunk with an empty body.
  throw std::runtime_error("no chunk " + id);
}

std::vector<std::string> chunk_ids(const Bytes& file, bool big_endian) {
  std::vector<std::string> ids;
  for (const auto& c : audio::parse_chunks(file, big_endian)) ids.emplace_back(c.id.begin(), c.id.end());
  return ids;
}

std::uint32_t le32_at(const Bytes& b, std::size_t off) {
  return std::uint32_t(b.at(off)) | std::uint32_t(b.at(off + 1)) << 8 | std::uint32_t(b.at(off + 2)) << 16 |
         std::uint32_t(b.at(off + 3)) << 24;
}
std::uint16_t le16_at(const Bytes& b, std::size_t off) {
  return std::uint16_t(b.at(off) | b.at(off + 1) << 8);
}
std::int64_t le_int_at(const Bytes& b, std::size_t off, int bytes) {
  std::uint64_t u = 0;
  for (int i = 0; i < bytes; ++i) u |= std::uint64_t(b.at(off + std::size_t(i))) << (8 * i);
  const std::uint64_t sign = std::uint64_t(1) << (8 * bytes - 1);
  // Flipping the sign bit and subtracting it extends the sign: for FF FF, 0xFFFF ^ 0x8000 =
  // 0x7FFF, minus 0x8000 gives -1.
  return std::int64_t(u ^ sign) - std::int64_t(sign);
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives entries in no set order, so sorting is what lets tests compare whole
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvane::test
