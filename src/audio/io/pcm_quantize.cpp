/*
 * Scales floats by 2^(bits-1) and rounds them to integers, four at a time with SSE2, while
 * quantize_to_bits takes the last zero to three samples, or all of them without SSE2. A sample's
 * place in the block must not change its result, so a change to rounding or clamping in one path
 * has to be made in the other too.
 */
#include "audio/io/pcm_quantize.h"

#include <cmath>

#include "audio/container/pcm_samples.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvane::audio {

namespace {

#ifdef __SSE2__
struct Limits {
  float scale;
  std::int32_t max;
};

Limits limits_for(unsigned bits) {
  const float scale = std::ldexp(1.0f, int(bits) - 1);
  // Shifting in 64 bits keeps a depth of 32 from overflowing: 2^31 - 1 still fits the result.
  return {scale, std::int32_t((std::int64_t(1) << (bits - 1)) - 1)};
}

// Four samples at once, each the value quantize_to_bits gives. Truncating
// and then rounding on the fraction is exact: below 2^24 every integer is a
// float, above it every float is an integer, so v - trunc(v) is exact too.
struct Quad {
  explicit Quad(Limits l)
      : scale(_mm_set1_ps(l.scale)),
        low(_mm_set1_ps(-l.scale)),
        half(_mm_set1_ps(0.5f)),
        minus_half(_mm_set1_ps(-0.5f)),
        max(_mm_set1_epi32(l.max)) {}

  __m128i operator()(const float* src) const {
    __m128 v = _mm_mul_ps(_mm_loadu_ps(src), scale);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN -> 0
    // At 32 bits the scale is 2^31, which the conversion to int32 cannot hold, so lanes at or
    // above it are noted, zeroed and given max at the end.
    const __m128i over = _mm_castps_si128(_mm_cmpge_ps(v, scale));
    v = _mm_andnot_ps(_mm_castsi128_ps(over), v);
    v = _mm_max_ps(v, low);
    __m128i t = _mm_cvttps_epi32(v);
    const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
    // A true compare is the integer -1, so subtracting it adds one. For -2.5, t is -2 and frac
    // -0.5, which gives -3.
    t = _mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(frac, half)));        // +1
    t = _mm_add_epi32(t, _mm_castps_si128(_mm_cmple_ps(frac, minus_half)));  // -1
    // Rounding can itself pass the top: at 8 bits 127.5 truncates to 127, rounds to 128 and is cut
    // back to 127.
    const __m128i clamp = _mm_or_si128(over, _mm_cmpgt_epi32(t, max));
    return _mm_or_si128(_mm_and_si128(clamp, max), _mm_andnot_si128(clamp, t));
  }

  __m128 scale, low, half, minus_half;
  __m128i max;
};
#endif

}  // namespace

void quantize_block(const float* src, std::int32_t* dst, std::size_t n, unsigned bits) {
  std::size_t i = 0;
#ifdef __SSE2__
  const Quad quad(limits_for(bits));
  for (; i + 4 <= n; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), quad(src + i));
#endif
  for (; i < n; ++i) dst[i] = quantize_to_bits(src[i], bits);
}

void quantize_strided(const float* src, std::int32_t* dst, std::size_t stride, std::size_t n,
                      unsigned bits) {
  std::size_t i = 0;
#ifdef __SSE2__
  const Quad quad(limits_for(bits));
  alignas(16) std::int32_t q[4];
  for (; i + 4 <= n; i += 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(q), quad(src + i));
    std::int32_t* d = dst + i * stride;
    d[0] = q[0];
    d[stride] = q[1];
    d[2 * stride] = q[2];
    d[3 * stride] = q[3];
  }
#endif
  for (; i < n; ++i) dst[i * stride] = quantize_to_bits(src[i], bits);
}

}  // namespace orvane::audio
