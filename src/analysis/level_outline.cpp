/*
 * Measures how loud audio is over time and, at high sample rates, how loud each 1 kHz band above
 * 16 kHz gets, then stores that as a small blob and answers questions from it. Interleaved samples
 * pass through feed, which closes a level byte per tenth of a second and hands the same samples to
 * the band analysis; summarise flushes what is left and consumes the analyser. The encoder and
 * decoder share fixed byte offsets. The functions at the end work on decoded bytes alone, looking
 * for silent gaps, a lower sufficient sample rate or the highest occupied frequency.
 */
#include "analysis/level_outline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "analysis/raw_deflate.h"
#include "analysis/scratch_floats.h"
#include "audio/resample/fftw_plans.h"

namespace orvane::analysis {

namespace {
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
}

// Half-decibel steps with 255 at full scale: a peak of 0.5 is -6.02 dB, so 2 * 121.48 rounds to
// 243. Levels near -127.5 dB and below become 0, as does a peak that is not finite, which has to
// be caught before the cast.
std::uint8_t level_byte(float peak) {
  if (peak == 0.0f) return 0;
  const float db = 20.0f * std::log10(peak);
  if (!std::isfinite(db)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(2.0f * (db + 127.5f)), 0.0f, 255.0f));
}

// Whole-decibel steps from -200 dB, so -60 dB is stored as 140. A band that never had power
// arrives as minus infinity and becomes 0.
std::uint8_t band_byte(float db) {
  if (!std::isfinite(db)) return 0;
  return static_cast<std::uint8_t>(std::clamp(std::round(db + 200.0f), 0.0f, 255.0f));
}

// One band per whole kHz between 16 kHz and the Nyquist frequency: 96000 / 2000 - 16 = 32, before
// the cap. The subtraction is signed because a rate below 32 kHz would otherwise wrap to a huge
// count.
std::size_t band_count(std::uint32_t rate) {
  if (rate < kBandMinRate) return 0;
  const std::int64_t nb = static_cast<std::int64_t>(rate / 2000) - 16;
  return static_cast<std::size_t>(std::clamp<std::int64_t>(nb, 0, kMaxBands));
}

// Keeps the bins about as wide as 4096 points at 96 kHz, rounded up to a power of two: 176400 Hz
// wants 7526 and gets 8192. Rates below 96 kHz stay at 4096.
std::size_t band_fft_size(std::uint32_t rate) {
  const double want = std::round(4096.0 * static_cast<double>(rate) / 96'000.0);
  std::size_t n = 1;
  while (static_cast<double>(n) < want) n <<= 1;
  return std::max<std::size_t>(4096, n);
}

// How loud each 1 kHz band above 16 kHz gets, over half-overlapping Hann
// frames whose power is summed over the channels.
struct LevelsAnalyser::Bands {
  std::size_t n = 0;
  std::vector<float> window;
  float scale = 0.0f;
  std::vector<std::pair<std::size_t, std::size_t>> bins;  // per band
  std::vector<float> max;
  std::vector<std::array<std::uint32_t, 256>> histogram;
  std::vector<float> power;
  std::vector<ScratchFloats> queues;
  std::size_t queued = 0;  // samples in every queue
  std::uint64_t frames = 0;
  const audio::RealFftPlan* plan = nullptr;
  audio::FloatArray in;
  audio::ComplexArray out;

  explicit Bands(std::uint32_t rate) {
    n = band_fft_size(rate);
    window.resize(n);
    double sw = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      window[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) /
                                         static_cast<float>(n));
      sw += static_cast<double>(window[i]) * static_cast<double>(window[i]);
    }
    // Summing one half of the spectrum of a windowed sine of amplitude A gives about A² * sw * n /
    // 4, so this factor makes a full-scale sine in one channel read 0 dB.
    scale = static_cast<float>(4.0 / (sw * static_cast<double>(n)));
    const double bin_width = static_cast<double>(rate) / static_cast<double>(n);
    const std::size_t nb = band_count(rate);
    for (std::size_t j = 0; j < nb; ++j) {
      // The ranges are half open and both edges round up, so neighbouring bands share no bin. At
      // 96 kHz with 4096 points a bin is 23.4375 Hz wide and the first band takes bins 683 to 725.
      // The caps keep the ranges inside the n / 2 + 1 power values.
      const auto lo = std::min<std::size_t>(
          static_cast<std::size_t>(std::ceil(static_cast<double>(16 + j) * 1000.0 / bin_width)), n / 2);
      const auto hi = std::min<std::size_t>(
          static_cast<std::size_t>(std::ceil(static_cast<double>(17 + j) * 1000.0 / bin_width)), n / 2 + 1);
      bins.emplace_back(lo, hi);
    }
    max.assign(nb, kNegInf);
    histogram.assign(nb, {});
    power.assign(n / 2 + 1, 0.0f);
    plan = &audio::real_fft_plan(n);
    in = audio::fft_alloc_real(n);
    out = audio::fft_alloc_complex(n / 2 + 1);
  }

  void feed(std::size_t channels, const float* samples, std::size_t frame_count) {
    // Another channel count drops the samples still queued, but the maxima and histograms gathered
    // so far stay.
    if (queues.size() != channels) {
      queues.clear();
      queues.resize(channels);
      queued = 0;
    }
    // Queues only grow: the first `queued` samples of each are held.
    for (std::size_t c = 0; c < channels; ++c) {
      auto& q = queues[c];
      if (q.size() < queued + frame_count) q.resize(queued + frame_count);
      float* dst = q.data() + queued;
      for (std::size_t f = 0; f < frame_count; ++f) dst[f] = samples[f * channels + c];
    }
    queued += frame_count;
    std::size_t start = 0;
    // Each step moves half a frame. With n = 4096 and 10000 samples queued, frames start at 0,
    // 2048 and 4096, and the 3856 samples from 6144 on wait for the next call.
    while (queued - start >= n) {
      frame(start);
      start += n / 2;
    }
    if (start > 0) {
      // The rest moves to the front, which std::copy allows because the target lies before the
      // source. The vectors keep their size, so `queued`, not size(), tells how much is valid.
      for (auto& q : queues)
        std::copy(q.begin() + static_cast<std::ptrdiff_t>(start), q.begin() + static_cast<std::ptrdiff_t>(queued),
                  q.begin());
      queued -= start;
    }
  }

  void frame(std::size_t start) {
    std::fill(power.begin(), power.end(), 0.0f);
    for (auto& q : queues) {
      float* x = in.get();
      // Fewer than n samples are left only when finish asks for a frame of a very short stream;
      // zeros fill the remainder.
      const std::size_t have = std::min(n, queued - start);
      for (std::size_t i = 0; i < have; ++i) x[i] = q[start + i] * window[i];
      for (std::size_t i = have; i < n; ++i) x[i] = 0.0f;
      plan->forward_into(x, out.get());
      const fftwf_complex* y = out.get();
      for (std::size_t k = 0; k <= n / 2; ++k) power[k] += y[k][0] * y[k][0] + y[k][1] * y[k][1];
    }
    for (std::size_t j = 0; j < bins.size(); ++j) {
      float p = 0.0f;
      for (std::size_t k = bins[j].first; k < bins[j].second; ++k) p += power[k];
      p *= scale;
      // The comparison is false for zero and for NaN power alike, so both count as minus infinity
      // and land in histogram bin 0.
      const float level = p > 0.0f ? 10.0f * std::log10(p) : kNegInf;
      if (!std::isnan(level)) max[j] = std::max(max[j], level);
      const std::size_t bin =
          std::isfinite(level) ? static_cast<std::size_t>(std::clamp(std::round(level + 200.0f), 0.0f, 255.0f)) : 0;
      ++histogram[j][bin];
    }
    ++frames;
  }

  // Appends one maximum and one floor per band. A stream too short for a full frame still gets one
  // padded frame, while the unfinished tail of a longer one is left out.
  void finish(AudioSummary& s) {
    if (frames == 0 && !queues.empty() && queued > 0) frame(0);
    for (std::size_t j = 0; j < bins.size(); ++j) {
      s.band_max.push_back(band_byte(max[j]));
      std::uint64_t counted = 0;
      // Bins below 20, levels under about -180 dB, are skipped so that digital silence does not
      // drag the floor down. The floor is the level that a fifth of the counted frames stay at or
      // below: of 12 frames, ceil(2.4) = 3, so the third quietest. Without a counted frame it is
      // 0.
      for (std::size_t b = 20; b < 256; ++b) counted += histogram[j][b];
      std::uint8_t floor = 0;
      if (counted > 0) {
        const std::uint64_t target =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(0.2 * static_cast<double>(counted))));
        std::uint64_t running = 0;
        for (std::size_t b = 20; b < 256; ++b) {
          running += histogram[j][b];
          if (running >= target) {
            floor = static_cast<std::uint8_t>(b);
            break;
          }
        }
      }
      s.band_floor.push_back(floor);
    }
  }
};

// A block is a tenth of a second, 4410 frames at 44.1 kHz. The minimum of 1 matters for a rate of
// 0: with empty blocks the loop in feed would never advance.
LevelsAnalyser::LevelsAnalyser(std::uint32_t sample_rate)
    : block_size_(std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::round(0.1 * sample_rate)))),
      rate_(sample_rate) {
  if (sample_rate >= kBandMinRate) bands_ = std::make_unique<Bands>(sample_rate);
}
// Defaulted here and not in the class, since destroying or replacing the owned Bands needs its
// complete type.
LevelsAnalyser::~LevelsAnalyser() = default;
LevelsAnalyser::LevelsAnalyser(LevelsAnalyser&&) noexcept = default;
LevelsAnalyser& LevelsAnalyser::operator=(LevelsAnalyser&&) noexcept = default;

// Takes interleaved samples in pieces of any length, as a partial block carries over to the next
// call. Zero channels count as one, and trailing samples that do not fill a frame are ignored. A
// block's peak is the highest over its channels.
void LevelsAnalyser::feed(std::size_t channels, std::span<const float> samples) {
  const std::size_t c = std::max<std::size_t>(1, channels);
  const std::size_t frames = samples.size() / c;
  const float* x = samples.data();
  std::size_t f = 0;
  while (f < frames) {
    // The frames up to the end of the current block, in one tight loop.
    const std::size_t run = static_cast<std::size_t>(
        std::min<std::uint64_t>(frames - f, block_size_ - block_frames_));
    float peak = block_peak_;
    double sum = 0.0;
    const float* p = x + f * c;
    for (std::size_t i = 0; i < run * c; ++i) {
      const float a = std::abs(p[i]);
      peak = a > peak ? a : peak;  // a NaN sample never raises the peak
      sum += static_cast<double>(p[i]) * static_cast<double>(p[i]);
    }
    block_peak_ = peak;
    sum_sq_ += sum;
    samples_ += run * c;
    frames_ += run;
    block_frames_ += run;
    f += run;
    if (block_frames_ == block_size_) push_level_byte();
  }
  if (bands_ && frames > 0) bands_->feed(c, x, frames);
}

// The overall peak is raised only here, once per closed block.
void LevelsAnalyser::push_level_byte() {
  peak_ = std::max(peak_, block_peak_);
  levels_.push_back(level_byte(block_peak_));
  block_peak_ = 0.0f;
  block_frames_ = 0;
}

AudioSummary LevelsAnalyser::summarise() && {
  // The last, shorter block has to be closed before peak_ and levels_ are read, or its samples
  // would be missing from both.
  if (block_frames_ > 0) push_level_byte();
  AudioSummary s;
  s.levels = std::move(levels_);
  s.sample_rate = rate_;
  s.duration = static_cast<double>(frames_) / static_cast<double>(rate_ == 0 ? 1 : rate_);
  s.peak_dbfs = peak_ > 0.0f ? 20.0f * std::log10(peak_) : kNegInf;
  // The mean runs over the samples of all channels together. Silence and empty input give minus
  // infinity.
  s.rms_dbfs = (samples_ == 0 || sum_sq_ == 0.0)
                   ? kNegInf
                   : static_cast<float>(20.0 * std::log10(std::sqrt(sum_sq_ / static_cast<double>(samples_))));
  if (bands_) bands_->finish(s);
  return s;
}

namespace {

template <class T>
void put(std::vector<std::uint8_t>& out, T v) {
  std::uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));  // little-endian host
  out.insert(out.end(), b, b + sizeof(T));
}
template <class T>
T get(const std::uint8_t* p) {
  // Copied bytewise because the values sit at odd offsets, where a direct read through a cast
  // pointer would be misaligned.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

}  // namespace

// Fixed offsets: version at 0, peak at 1, RMS at 5, duration at 9, rate at 17, band count at 21,
// then the maxima, the floors and the deflated levels. With 32 bands the stream starts at 22 + 64
// = 86. The widths follow from the field types, so changing a type in the summary changes the
// format.
std::vector<std::uint8_t> encode_level_outline(const AudioSummary& s) {
  const std::size_t nb = std::min({s.band_max.size(), s.band_floor.size(), kMaxBands});
  std::vector<std::uint8_t> out;
  out.reserve(22 + 2 * nb + s.levels.size() / 2 + 16);
  out.push_back(3);
  put(out, s.peak_dbfs);
  put(out, s.rms_dbfs);
  put(out, s.duration);
  put(out, s.sample_rate);
  out.push_back(static_cast<std::uint8_t>(nb));
  out.insert(out.end(), s.band_max.begin(), s.band_max.begin() + static_cast<std::ptrdiff_t>(nb));
  out.insert(out.end(), s.band_floor.begin(), s.band_floor.begin() + static_cast<std::ptrdiff_t>(nb));
  raw_deflate_append(s.levels, out);
  return out;
}

std::optional<LevelOutline> decode_level_outline(std::span<const std::uint8_t> blob) {
  if (blob.empty()) return std::nullopt;
  const std::uint8_t version = blob[0];
  if (version < 1 || version > 3 || blob.size() < 17) return std::nullopt;
  LevelOutline o;
  o.peak_dbfs = get<float>(blob.data() + 1);
  o.rms_dbfs = get<float>(blob.data() + 5);
  o.duration = get<double>(blob.data() + 9);
  std::size_t stream = 17;
  // Version 1 has its stream right after the duration. Version 2 has a band section of the same
  // size as version 3, but it is only stepped over, so `bands` stays empty for both older
  // versions.
  if (version >= 2) {
    if (blob.size() < 22) return std::nullopt;
    const std::size_t nb = blob[21];
    if (blob.size() < 22 + 2 * nb) return std::nullopt;
    if (version == 3) {
      OutlineBands bands;
      bands.sample_rate = get<std::uint32_t>(blob.data() + 17);
      bands.band_max.assign(blob.begin() + 22, blob.begin() + static_cast<std::ptrdiff_t>(22 + nb));
      bands.band_floor.assign(blob.begin() + static_cast<std::ptrdiff_t>(22 + nb),
                              blob.begin() + static_cast<std::ptrdiff_t>(22 + 2 * nb));
      o.bands = std::move(bands);
    }
    stream = 22 + 2 * nb;
  }
  const auto compressed = blob.subspan(stream);
  auto levels = raw_inflate(compressed, static_cast<std::size_t>(max_inflated_size(compressed.size())));
  // A stream cut off by the size limit counts as damage; a partial outline is never returned.
  if (!levels || levels->truncated) return std::nullopt;
  o.levels = std::move(levels->bytes);
  return o;
}

// Lengths in seconds of the quiet runs between the first and the last loud block. With q quiet and
// L loud, q L q q q L q gives the single gap 0.3, as silence at either end does not count. A block
// exactly at the threshold is quiet. The range ends on a loud block, so no run is left open.
std::vector<double> silent_gaps(std::span<const std::uint8_t> levels, float threshold_db) {
  std::vector<double> gaps;
  auto loud = [&](std::uint8_t b) { return level_byte_db(b) > threshold_db; };
  const auto first = std::find_if(levels.begin(), levels.end(), loud);
  if (first == levels.end()) return gaps;
  const auto last = std::find_if(levels.rbegin(), levels.rend(), loud).base();
  std::size_t quiet = 0;
  for (auto it = first; it != last; ++it) {
    if (!loud(*it)) {
      ++quiet;
    } else if (quiet > 0) {
      gaps.push_back(static_cast<double>(quiet) * 0.1);
      quiet = 0;
    }
  }
  return gaps;
}

namespace {
// 90 % of the Nyquist frequency in whole kHz.
std::int64_t nyquist_limit_khz(std::uint32_t rate) {
  // 96 kHz gives 43.2 and so 43. The bands above this limit are not used by the queries below.
  return static_cast<std::int64_t>(std::floor(static_cast<double>(rate) * 0.5 * 0.9 / 1000.0));
}
}  // namespace

// Adds the powers of the bands from lo_khz up to, but not including, hi_khz. Two bands at -60 dB
// give about -57 dB. At 96 kHz with 32 bands, asking for 24 to 48 kHz reads bands 8 to 26, since
// the limit of 43 kHz cuts the rest. An empty or reversed range gives -200.
float band_range_level_db(const OutlineBands& bands, std::uint32_t lo_khz, std::uint32_t hi_khz) {
  const std::int64_t nb = static_cast<std::int64_t>(bands.band_max.size());
  const std::int64_t usable = std::max<std::int64_t>(nyquist_limit_khz(bands.sample_rate) - 16, 0);
  // When the limit leaves no band, as at 36 kHz where it is 16 kHz, the first stored band is still
  // used.
  const std::int64_t limit = (usable == 0 && nb > 0) ? 1 : std::min(usable, nb);
  const std::int64_t i0 = std::max<std::int64_t>(static_cast<std::int64_t>(lo_khz) - 16, 0);
  const std::int64_t i1 = std::max<std::int64_t>(static_cast<std::int64_t>(hi_khz) - 16, 0);
  const std::int64_t start = std::min(i0, limit);
  const std::int64_t end = start > i1 ? start : std::min(i1, limit);
  if (start == end) return -200.0f;
  float p = 0.0f;
  for (std::int64_t i = start; i < end; ++i)
    p += std::pow(10.0f, (static_cast<float>(bands.band_max[static_cast<std::size_t>(i)]) - 200.0f) / 10.0f);
  return p > 0.0f ? std::max(10.0f * std::log10(p), -200.0f) : -200.0f;
}

// Tries the standard rates upwards and returns the first one with no octave above its Nyquist
// frequency reaching the threshold. From 192 kHz, the candidate 48000 tests 24 to 48 and 48 to 96
// kHz, each on its own; 96000 tests only the second. No result means that no lower rate fits or
// that there is no band data.
std::optional<std::uint32_t> downsample_target_rate(const OutlineBands& bands, float threshold_db) {
  const std::int64_t nb = static_cast<std::int64_t>(bands.band_max.size());
  const std::uint32_t rate = bands.sample_rate;
  if (nb == 0 || rate < kBandMinRate) return std::nullopt;
  const std::int64_t lim = nyquist_limit_khz(rate);
  const std::int64_t top = lim >= 17 ? std::min(std::max<std::int64_t>(lim - 16, 0), nb) + 16 : 17;
  for (std::uint32_t candidate : {48'000u, 96'000u, 192'000u, 384'000u}) {
    if (candidate >= rate) break;
    std::int64_t f = std::llround(candidate / 2000.0);
    bool failed = false;
    while (f < top) {
      if (band_range_level_db(bands, static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(2 * f)) >=
          threshold_db) {
        failed = true;
        break;
      }
      f *= 2;
    }
    if (!failed) return candidate;
  }
  return std::nullopt;
}

// Walks down from the highest usable band and sums from t - 1 up to the next edge of 24, 48, 96
// and so on: t = 40 reads 39 to 48 kHz. At t = 25 that is the whole octave from 24 to 48, the same
// range downsample_target_rate tests for 48 kHz. The result is 16 both when nothing above reaches
// the threshold and when there are no bands.
std::uint32_t effective_bandwidth_khz(const OutlineBands& bands, float threshold_db) {
  const std::int64_t nb = static_cast<std::int64_t>(bands.band_max.size());
  const std::int64_t above = std::max<std::int64_t>(nyquist_limit_khz(bands.sample_rate) - 16, 0);
  const std::int64_t k = (above == 0 && nb > 0) ? 1 : std::min(above, nb);
  for (std::int64_t t = k + 16; t >= 17; --t) {
    std::int64_t e = 24;
    while (e <= t - 1) e *= 2;
    if (band_range_level_db(bands, static_cast<std::uint32_t>(t - 1), static_cast<std::uint32_t>(e)) >= threshold_db)
      return static_cast<std::uint32_t>(t);
  }
  return 16;
}

}  // namespace orvane::analysis
