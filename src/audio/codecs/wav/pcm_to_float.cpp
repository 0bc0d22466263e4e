/*
 * Converts interleaved PCM bytes into one float array per channel. The public entry asks once
 * whether the processor has AVX2, with_format turns the run-time format into a compile-time
 * constant, and the loop built for that format does the work. The AVX2 loop leaves the frames it
 * cannot take eight at a time to the scalar loop, so both must scale alike. The source pointer
 * starts at the first frame to convert, while the frame index only places the output. No buffer is
 * shared between calls, so threads can fill disjoint frame ranges of the same arrays.
 */
#include "audio/codecs/wav/pcm_to_float.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "audio/text_util.h"

namespace orvane::audio {

namespace {

template <SampleFormat F>
constexpr std::size_t kWidth = bits_per_sample(F) / 8;

template <SampleFormat F>
inline float sample_value(const std::uint8_t* p) {
  if constexpr (F == SampleFormat::Int8) {
    // Silence is 128 in unsigned 8-bit: 0 gives -1.0, 128 gives 0.0 and 255 gives 127/128.
    return float(int(p[0]) - 128) * 0x1p-7f;
  } else if constexpr (F == SampleFormat::Int16) {
    return float(std::int16_t(le16(p))) * 0x1p-15f;
  } else if constexpr (F == SampleFormat::Int24) {
    // The three bytes go to the top of the word so that the signed shift back by 8 copies the
    // sign: FF FF FF becomes FFFFFF00, then -1.
    std::int32_t s = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                  std::uint32_t(p[2]) << 24) >> 8;
    return float(s) * 0x1p-23f;
  } else if constexpr (F == SampleFormat::Int32) {
    // A float holds 24 significant bits, so large values round: 0x7FFFFFFF comes out as exactly
    // 1.0.
    return float(std::int32_t(le32(p))) * 0x1p-31f;
  } else {
    // The bits are copied unscaled, so values beyond 1.0 and NaNs pass through.
    float v;
    std::uint32_t u = le32(p);
    std::memcpy(&v, &u, 4);
    return v;
  }
}

// Reads the interleaved bytes once, front to back.
template <SampleFormat F>
void scalar_frames(const std::uint8_t* p, std::size_t channels, std::size_t f0, std::size_t f1,
                   float* const* out) {
  constexpr std::size_t w = kWidth<F>;
  for (std::size_t f = f0; f < f1; ++f)
    for (std::size_t c = 0; c < channels; ++c, p += w) out[c][f] = sample_value<F>(p);
}

// Eight consecutive samples as floats. The 24-bit load reads 4 bytes past
// the eighth sample: callers keep two samples of slack before the end.
template <SampleFormat F>
__attribute__((target("avx2"))) inline __m256 load8(const std::uint8_t* p) {
  if constexpr (F == SampleFormat::Int8) {
    // Loads exactly eight bytes and widens them unsigned; the 128 comes off after widening, where
    // it cannot wrap.
    __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    v = _mm256_sub_epi32(v, _mm256_set1_epi32(128));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1p-7f));
  } else if constexpr (F == SampleFormat::Int16) {
    __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1p-15f));
  } else if constexpr (F == SampleFormat::Int24) {
    // The byte shuffle below cannot cross the 128-bit halves, so each half gets its own four
    // samples: bytes 0 to 11 below, 12 to 23 above.
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    // Each sample's three bytes into the top of its 32-bit lane.
    const __m256i place = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,
                                           -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    v = _mm256_srai_epi32(_mm256_shuffle_epi8(v, place), 8);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1p-23f));
  } else if constexpr (F == SampleFormat::Int32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0x1p-31f));
  } else {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
  }
}

// Counted in samples for load8: two 24-bit samples are 6 bytes and cover the 4 read too far, where
// one would give only 3.
template <SampleFormat F>
constexpr std::size_t kSlack = F == SampleFormat::Int24 ? 2 : 0;

template <SampleFormat F>
__attribute__((target("avx2"))) void vector_frames(const std::uint8_t* p, std::size_t channels,
                                                   std::size_t f0, std::size_t f1,
                                                   float* const* out) {
  constexpr std::size_t w = kWidth<F>;
  std::size_t f = f0;
  if (channels == 1) {
    // Ten mono 24-bit frames make one vector and leave two for the scalar loop; nine are all
    // scalar.
    for (; f + 8 + kSlack<F> <= f1; f += 8, p += 8 * w) _mm256_storeu_ps(out[0] + f, load8<F>(p));
  } else if (channels == 2) {
    float* left = out[0];
    float* right = out[1];
    // The slack counts frames here, so in stereo it leaves four samples, more than the load needs.
    for (; f + 8 + kSlack<F> <= f1; f += 8, p += 16 * w) {
      __m256 a = load8<F>(p);          // L0 R0 L1 R1 | L2 R2 L3 R3
      __m256 b = load8<F>(p + 8 * w);  // L4 R4 L5 R5 | L6 R6 L7 R7
      __m256d l = _mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88));  // L0 L1 L4 L5 | L2 L3 L6 L7
      __m256d r = _mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD));
      // The shuffle worked within each half and left the middle pairs swapped; 0xD8 exchanges
      // them, giving L0 to L7 in order.
      _mm256_storeu_ps(left + f, _mm256_castpd_ps(_mm256_permute4x64_pd(l, 0xD8)));
      _mm256_storeu_ps(right + f, _mm256_castpd_ps(_mm256_permute4x64_pd(r, 0xD8)));
    }
  } else if (channels <= 256) {
    // Through a small interleaved buffer that stays in the first-level cache.
    alignas(32) float tmp[2048 + 8];
    // At most 256 channels means at least 8 whole frames per pass; six channels give 341 frames,
    // or 2046 samples.
    const std::size_t step = 2048 / channels;
    while (f < f1) {
      const std::size_t n = std::min(step, f1 - f);
      const std::size_t samples = n * channels;
      // Measured to the end of the whole range, not of this pass, so a 24-bit load may read into
      // the next pass's bytes and only the last pass needs scalar reads for the slack.
      const std::size_t left = (f1 - f) * channels;  // samples readable from p
      std::size_t i = 0;
      for (; i + 8 <= samples && i + 8 + kSlack<F> <= left; i += 8)
        _mm256_store_ps(tmp + i, load8<F>(p + i * w));
      for (; i < samples; ++i) tmp[i] = sample_value<F>(p + i * w);
      for (std::size_t k = 0; k < n; ++k)
        for (std::size_t c = 0; c < channels; ++c) out[c][f + k] = tmp[k * channels + c];
      f += n;
      p += samples * w;
    }
    return;
  }
  // Finishes the mono and stereo remainder, and does all the work above 256 channels.
  scalar_frames<F>(p, channels, f, f1, out);
}

// Calls fn with the format as a compile-time constant.
template <class Fn>
void with_format(SampleFormat format, Fn&& fn) {
  using S = SampleFormat;
  switch (format) {
    case S::Int8: return fn(std::integral_constant<S, S::Int8>{});
    case S::Int16: return fn(std::integral_constant<S, S::Int16>{});
    case S::Int24: return fn(std::integral_constant<S, S::Int24>{});
    case S::Int32: return fn(std::integral_constant<S, S::Int32>{});
    case S::Float32: return fn(std::integral_constant<S, S::Float32>{});
  }
}

// The static is set on first use, and the language makes that safe when several threads arrive
// together.
bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void convert_pcm_frames_scalar(SampleFormat format, const std::uint8_t* src,
                               std::size_t channels, std::size_t frames, float* const* out,
                               std::size_t at) {
  with_format(format, [&](auto f) {
    scalar_frames<decltype(f)::value>(src, channels, at, at + frames, out);
  });
}

void convert_pcm_frames(SampleFormat format, const std::uint8_t* src, std::size_t channels,
                        std::size_t frames, float* const* out, std::size_t at) {
  // The vector loop is compiled for AVX2 whatever the build flags, so it must be reached only
  // after this test.
  if (!have_avx2()) return convert_pcm_frames_scalar(format, src, channels, frames, out, at);
  with_format(format, [&](auto f) {
    vector_frames<decltype(f)::value>(src, channels, at, at + frames, out);
  });
}

}  // namespace orvane::audio
