/*
 * Edits chunk bodies on a copy, so the caller's bytes stay as they were. Positions go through two
 * shared rounding helpers, one saturating at 32 bits and one for 64-bit values, so equal positions
 * in different chunks land on the same new frame. Counts and sizes read from a chunk are checked
 * against the real body length, and a body too short for its fields comes back unchanged.
 */
#include "audio/downsample/rescale_chunks.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "audio/text_util.h"

namespace orvane::audio {

namespace {

std::vector<std::uint8_t> copy(ByteSpan body) { return {body.begin(), body.end()}; }

void put_be32_at(std::uint8_t* p, std::uint32_t v) { put_be32(p, v); }

}  // namespace

std::uint32_t rescale_position(std::uint32_t v, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return v;
  // The product of two 32-bit values plus half the divisor still fits in 64 bits. From 96000 to
  // 48000, position 1 gives (48000 + 48000) / 96000 = 1, the half rounded up.
  const std::uint64_t r = (std::uint64_t(v) * to + from / 2) / from;
  return r > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(r);
}

std::uint64_t rescale_position64(std::uint64_t v, std::uint32_t from, std::uint32_t to) {
  if (from == 0) return v;
  // The product can need 96 bits, so 64-bit arithmetic would wrap for large time references.
  const unsigned __int128 r = (static_cast<unsigned __int128>(v) * to + from / 2) / from;
  return static_cast<std::uint64_t>(r);
}

std::vector<std::uint8_t> rescale_cue_points(ByteSpan body, std::uint32_t from, std::uint32_t to) {
  auto out = copy(body);
  if (out.size() < 4) return out;
  const std::uint32_t count = le32(out.data());
  const std::size_t fits = (out.size() - 4) / 24;
  for (std::size_t i = 0; i < count && i < fits; ++i) {
    // Points are 24 bytes each after the 4-byte count; the two fields sit 4 and 20 bytes into a
    // point, so the first point's are at 8 and 24.
    for (std::size_t at : {8 + 24 * i, 24 + 24 * i}) put_le32(out.data() + at, rescale_position(le32(out.data() + at), from, to));
  }
  return out;
}

std::vector<std::uint8_t> rescale_smpl_loops(ByteSpan body, std::uint32_t from, std::uint32_t to,
                                             std::uint64_t frames) {
  auto out = copy(body);
  if (out.size() < 36 || from == 0 || to == 0) return out;
  // The period is in nanoseconds, rounded: 44100 Hz gives 22676. A stored zero stays zero.
  if (le32(out.data() + 8) != 0) put_le32(out.data() + 8, static_cast<std::uint32_t>((1000000000ull + to / 2) / to));
  const std::uint64_t last = frames == 0 ? 0 : frames - 1;
  const std::uint64_t loops = le32(out.data() + 28);
  for (std::uint64_t i = 0; i < loops && 36 + (i + 1) * 24 <= out.size(); ++i) {
    std::uint8_t* loop = out.data() + 36 + i * 24;
    const std::uint32_t start = le32(loop + 8), end = le32(loop + 12);
    // Capping the start at the last frame also keeps the clamp below valid, as its lower bound
    // can't pass its upper one.
    const std::uint64_t new_start = std::min<std::uint64_t>(rescale_position64(start, from, to), last);
    put_le32(loop + 8, static_cast<std::uint32_t>(new_start));
    if (end < start) continue;  // not a loop this rewrite can make sense of
    // The end is inclusive, so the frame after it is what gets scaled. Halving the rate, a loop of
    // 0 to 95999 gives 96000 -> 48000 and ends at 47999; scaling 95999 itself would round up to
    // 48000, one frame too far.
    const std::uint64_t after = rescale_position64(std::uint64_t(end) + 1, from, to);
    const std::uint64_t new_end = std::clamp<std::uint64_t>(after == 0 ? 0 : after - 1, new_start, last);
    put_le32(loop + 12, static_cast<std::uint32_t>(new_end));
  }
  return out;
}

std::vector<std::uint8_t> rescale_ltxt_lengths(ByteSpan body, std::uint32_t from, std::uint32_t to) {
  auto out = copy(body);
  const std::size_t n = out.size();
  if (n < 12 || std::string_view(reinterpret_cast<const char*>(out.data()), 4) != "adtl") return out;
  std::uint64_t c = 4;
  while (c + 8 <= n) {
    const std::uint8_t* h = out.data() + c;
    const std::uint32_t e = le32(h + 4);
    // The length follows the 8-byte header and a 4-byte field. The size test keeps the edit inside
    // this subchunk, the offset test inside the body.
    if (e >= 8 && std::string_view(reinterpret_cast<const char*>(h), 4) == "ltxt" && c + 16 <= n)
      put_le32(out.data() + c + 12, rescale_position(le32(out.data() + c + 12), from, to));
    // Odd-sized subchunks are followed by a pad byte: a size of 5 advances 14. The 64-bit cursor
    // can't wrap on a huge size.
    c = c + 8 + e + (e & 1);
  }
  return out;
}

std::vector<std::uint8_t> rescale_aiff_markers(ByteSpan body, std::uint32_t from, std::uint32_t to) {
  auto out = copy(body);
  if (out.size() < 2) return out;
  std::size_t remaining = be16(out.data());
  std::size_t at = 2;
  while (remaining > 0 && at + 7 <= out.size()) {
    put_be32_at(out.data() + at + 2, rescale_position(be32(out.data() + at + 2), from, to));
    const std::size_t name_len = out[at + 6];
    // A marker is a 2-byte id, a 4-byte position, a length byte and the name, padded so length
    // byte plus name is even: a 4-letter name takes 12 bytes, a 3-letter one 10.
    at += 7 + name_len + ((name_len & 1) == 0 ? 1 : 0);
    --remaining;
  }
  return out;
}

std::vector<std::uint8_t> rescale_bext_time_reference(ByteSpan body, std::uint32_t from, std::uint32_t to) {
  auto out = copy(body);
  if (out.size() < 346) return out;
  const std::uint64_t v = rescale_position64(le64(out.data() + 338), from, to);
  // Low half first, matching the 64-bit little-endian read above.
  put_le32(out.data() + 338, static_cast<std::uint32_t>(v));
  put_le32(out.data() + 342, static_cast<std::uint32_t>(v >> 32));
  return out;
}

std::vector<std::uint8_t> set_fact_frames(ByteSpan body, std::uint64_t frames) {
  auto out = copy(body);
  if (out.size() < 4) return out;
  // Counts beyond 32 bits are stored as 4294967295 instead of wrapping.
  put_le32(out.data(), frames > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                          : static_cast<std::uint32_t>(frames));
  return out;
}

std::vector<std::uint8_t> rescale_ixml_sample_rate(ByteSpan body, std::uint32_t rate) {
  const std::string text = utf8_lossy(body);
  static constexpr std::string_view open = "<FILE_SAMPLE_RATE>", close = "</FILE_SAMPLE_RATE>";
  const auto o = text.find(open), c = text.find(close);
  // Returns the original bytes, not the decoded text, so a body without a usable tag pair stays
  // exact.
  if (o == std::string::npos || c == std::string::npos || o >= c) return copy(body);
  std::string out = text.substr(0, o + open.size()) + fmt::format("{}", rate) + text.substr(c);
  return {out.begin(), out.end()};
}

std::array<std::uint8_t, 10> write_extended_rate(std::uint32_t rate) {
  std::array<std::uint8_t, 10> out{};
  // Zero has no set bit for the search below to stop at; its encoding is all zero bytes.
  if (rate == 0) return out;
  int e = 31;
  while (!(rate & (1u << e))) --e;
  const std::uint16_t exponent = static_cast<std::uint16_t>(16383 + e);
  out[0] = static_cast<std::uint8_t>(exponent >> 8);
  out[1] = static_cast<std::uint8_t>(exponent);
  // The leading one is stored explicitly as the top mantissa bit. For 48000 the highest bit is 15,
  // so the exponent is 16398 (40 0E) and the mantissa starts BB 80.
  const std::uint64_t mantissa = std::uint64_t(rate) << (63 - e);
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
  return out;
}

}  // namespace orvane::audio
