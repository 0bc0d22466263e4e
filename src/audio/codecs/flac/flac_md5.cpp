/*
 * Computes the MD5 of planar float audio in chunks of at most 65536 frames. For each chunk, add
 * quantizes the channels into one interleaved integer buffer, packs it into bytes and feeds those
 * to OpenSSL. The digest depends on the order of the add calls, and finish comes last. Both
 * buffers are members, so repeated calls can reuse their storage.
 */
#include "audio/codecs/flac/flac_md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <type_traits>

#include "audio/audio_error.h"
#include "audio/io/pcm_quantize.h"

namespace orvane::audio {

namespace {

// Frames converted and hashed at a time.
constexpr std::size_t kChunkFrames = std::size_t(1) << 16;

template <std::size_t Width>
std::uint8_t* pack(const std::int32_t* ints, std::size_t n, std::uint8_t* p) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = std::uint32_t(ints[i]);
    // The unsigned copy keeps the two's complement bits: -2 in three bytes becomes FE FF FF.
    for (std::size_t b = 0; b < Width; ++b) *p++ = std::uint8_t(v >> (8 * b));
  }
  return p;
}

}  // namespace

struct FlacMd5::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

FlacMd5::FlacMd5(unsigned bits) : ctx_(std::make_unique<Context>()), bits_(bits) {
  ctx_->md.reset(EVP_MD_CTX_new());
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md.get(), EVP_md5(), nullptr) != 1)
    throw AudioError("MD5 unavailable");
}

FlacMd5::~FlacMd5() = default;

void FlacMd5::add(const std::vector<std::vector<float>>& channels, std::size_t first,
                  std::size_t frames) {
  // Depths are rounded up to whole bytes, so 20 bits take 3.
  const std::size_t c = channels.size(), width = (bits_ + 7) / 8;
  // With zero frames chunk is 0 too, but the loop below then never starts.
  const std::size_t chunk = std::min(kChunkFrames, frames);
  ints_.resize(c * chunk);
  packed_.resize(c * chunk * width);
  for (std::size_t at = 0; at < frames; at += chunk) {
    const std::size_t n = std::min(chunk, frames - at);
    // Channel k starts at slot k and steps by c, so stereo comes out as L0 R0 L1 R1.
    for (std::size_t k = 0; k < c; ++k)
      quantize_strided(channels[k].data() + first + at, ints_.data() + k, c, n, bits_);
    std::uint8_t* end = packed_.data();
    switch (width) {
      case 1: end = pack<1>(ints_.data(), n * c, end); break;
      case 2: end = pack<2>(ints_.data(), n * c, end); break;
      case 3: end = pack<3>(ints_.data(), n * c, end); break;
      default: end = pack<4>(ints_.data(), n * c, end); break;
    }
    // The last chunk may be shorter than the buffer, so the length comes from end.
    EVP_DigestUpdate(ctx_->md.get(), packed_.data(), std::size_t(end - packed_.data()));
  }
}

std::array<std::uint8_t, 16> FlacMd5::finish() {
  std::array<std::uint8_t, 16> md{};
  unsigned len = 0;
  // This closes the digest and nothing starts it again, so one object serves one stream.
  EVP_DigestFinal_ex(ctx_->md.get(), md.data(), &len);
  return md;
}

}  // namespace orvane::audio
