/*
 * Converts single samples between stored bytes and floating point, where integer full scale maps
 * to 1.0. Bytes pass through gather and scatter, which build values by shifting, so neither the
 * host's byte order nor the pointer's alignment matters. The caller must supply enough bytes for
 * the layout, as no bounds are checked here.
 */
#include "audio/container/pcm_samples.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace orvane::audio {

namespace {

std::uint64_t gather(const std::uint8_t* p, std::size_t n, bool little_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t shift = little_endian ? i : n - 1 - i;
    v |= std::uint64_t(p[i]) << (8 * shift);
  }
  return v;
}

// Writes only the low n bytes, which is how a negative value widened to 64 bits becomes a narrower
// two's complement sample.
void scatter(std::uint8_t* p, std::size_t n, std::uint64_t v, bool little_endian) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t shift = little_endian ? i : n - 1 - i;
    p[i] = std::uint8_t(v >> (8 * shift));
  }
}

}  // namespace

namespace {
// 2^(8n - 1) for sample widths of n = 1 .. 8 bytes: the full scale of a
// signed n-byte sample, exact, without a call per sample.
constexpr double kFullScale[9] = {0.0, 0x1p7, 0x1p15, 0x1p23, 0x1p31, 0x1p39, 0x1p47, 0x1p55, 0x1p63};
}  // namespace

double read_pcm_samples(const PcmLayout& layout, const std::uint8_t* src) {
  switch (layout.kind) {
    case PcmKind::F32:
      return double(std::bit_cast<float>(std::uint32_t(gather(src, 4, layout.little_endian))));
    case PcmKind::F64:
      return std::bit_cast<double>(gather(src, 8, layout.little_endian));
    case PcmKind::Int:
      break;
  }
  // Byte 0 reads as -1.0, 128 as 0.0 and 255 as 0.9921875.
  if (layout.unsigned8) return (double(src[0]) - 128.0) / 128.0;
  // Limiting the width to 1 through 8 keeps the shifts and the kFullScale index in range.
  std::size_t n = layout.bytes < 1 ? 1 : layout.bytes > 8 ? 8 : layout.bytes;
  std::uint64_t u = gather(src, n, layout.little_endian);
  unsigned bits = unsigned(8 * n);
  std::int64_t s;
  if (bits == 64) {
    s = std::int64_t(u);
  } else {
    std::uint64_t sign = std::uint64_t(1) << (bits - 1);
    // Extends the sign without a branch: for 16 bits, 0xFFFE ^ 0x8000 is 0x7FFE, and subtracting
    // 0x8000 gives -2.
    s = std::int64_t((u ^ sign) - sign);
  }
  return double(s) / kFullScale[n];
}

void write_pcm_samples(const PcmLayout& layout, std::uint8_t* dst, double value) {
  switch (layout.kind) {
    case PcmKind::F32:
      scatter(dst, 4, std::bit_cast<std::uint32_t>(float(value)), layout.little_endian);
      return;
    case PcmKind::F64:
      scatter(dst, 8, std::bit_cast<std::uint64_t>(value), layout.little_endian);
      return;
    case PcmKind::Int:
      break;
  }
  if (layout.unsigned8) {
    double v = std::isnan(value) ? 0.0 : std::round(value * 128.0 + 128.0);
    // The limits come before the cast: 1.0 scales to 256 and is stored as 255.
    dst[0] = std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    return;
  }
  std::size_t n = layout.bytes < 1 ? 1 : layout.bytes > 8 ? 8 : layout.bytes;
  const double c = kFullScale[n];
  std::int64_t s;
  // NaN has to be caught first, because it fails both range comparisons below and would reach the
  // integer cast.
  if (std::isnan(value)) {
    s = 0;
  } else {
    // The positive side has one step less than the negative: in 16 bits, -1.0 gives -32768, while
    // 1.0 reaches 32768 and is stored as 32767.
    double v = std::round(value * c);
    if (v < -c)
      v = -c;
    // c - 1 is not exact for 64-bit samples: compare against c instead.
    if (v >= c)
      s = n == 8 ? INT64_MAX : std::int64_t(c) - 1;
    else
      s = std::int64_t(v);
  }
  scatter(dst, n, std::uint64_t(s), layout.little_endian);
}

// Returns the number of bytes written, so a caller can advance its output pointer by it.
std::size_t store_sample(std::uint8_t* dst, float x, SampleFormat format, bool little_endian,
                         bool unsigned8) {
  if (format == SampleFormat::Float32) {
    scatter(dst, 4, std::bit_cast<std::uint32_t>(x), little_endian);
    return 4;
  }
  std::int32_t q = quantize_sample(x, format);
  if (format == SampleFormat::Int8) {
    dst[0] = std::uint8_t(unsigned8 ? q + 128 : q);
    return 1;
  }
  std::size_t width = bits_per_sample(format) / 8;
  scatter(dst, width, std::uint64_t(std::uint32_t(q)), little_endian);
  return width;
}

double read_extended_rate(std::span<const std::uint8_t, 10> b) {
  std::uint64_t mantissa = 0;
  for (int i = 2; i < 10; ++i) mantissa = (mantissa << 8) | b[std::size_t(i)];
  if (mantissa == 0) return 0.0;
  int exponent = ((b[0] & 0x7F) << 8) | b[1];
  // The exponent bias is 16383, and the mantissa is an integer with 63 fraction bits, so 16446 is
  // subtracted. For 44100 the exponent field is 16398 and the mantissa 44100 * 2^48; scaling by
  // 2^-48 gives 44100.
  double v = std::ldexp(double(mantissa), exponent - 16446);
  return (b[0] & 0x80) ? -v : v;
}

}  // namespace orvane::audio
