/*
 * Turns mono samples into 32-bit words that record how the balance between neighbouring frequency
 * bands shifts from one frame to the next. Pushed samples collect in a pending buffer; a full
 * frame is windowed, transformed, summed into log band energies and compared with those kept from
 * the frame before. Word, weak bits and loud bit are appended together and share one index. A
 * builder takes an optional size hint, then pushes in signal order, then one finish that moves the
 * result out. The helpers that pack, read and shorten weak bits need only a store, not a builder.
 */
#include "analysis/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <numbers>

#include "analysis/scratch_floats.h"
#include "audio/resample/fftw_plans.h"

namespace orvane::analysis {

std::size_t WeakBitStore::frames() const {
  const std::size_t per = bytes_per_frame(per_frame);
  return per == 0 ? 0 : bytes.size() / per;
}

std::vector<std::uint8_t> WeakBitStore::indices(std::size_t frame) const {
  std::vector<std::uint8_t> out;
  const std::size_t per = bytes_per_frame(per_frame);
  // A record cut short at the end of the bytes counts as absent, in step with the rounding down in
  // frames().
  if (per == 0 || (frame + 1) * per > bytes.size()) return out;
  std::uint64_t value = 0;
  for (std::size_t b = 0; b < per; ++b) value |= std::uint64_t{bytes[frame * per + b]} << (8 * b);
  for (std::uint64_t j = 0; j < per_frame; ++j) out.push_back(static_cast<std::uint8_t>((value >> (5 * j)) & 31U));
  return out;
}

WeakBitStore weak_bits_with_capacity(std::size_t frames) {
  WeakBitStore store;
  store.bytes.reserve(frames * 5);
  store.per_frame = kWeakBitsPerFrame;
  return store;
}

void push_weak_bits(WeakBitStore& store, const std::array<std::uint8_t, 8>& indices) {
  std::uint64_t value = 0;
  // Index j takes bits 5j to 5j+4, so indices 3, 1, 0, ... give 3 + (1 << 5) = 35 and the first
  // byte stored is 0x23.
  for (std::size_t j = 0; j < 8; ++j) value |= std::uint64_t{indices[j] & 31U} << (5 * j);
  for (std::size_t b = 0; b < 5; ++b) store.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
}

void truncate_weak_bits(WeakBitStore& store, std::uint64_t k) {
  // A store can only shrink: asking for as many indices as it holds, or more, leaves it untouched.
  if (k >= store.per_frame) return;
  const std::size_t old_per = WeakBitStore::bytes_per_frame(store.per_frame);
  const std::size_t frames = old_per == 0 ? 0 : store.bytes.size() / old_per;
  if (k == 0 || frames == 0) {
    store.bytes.clear();
    store.per_frame = k;
    return;
  }
  const std::size_t new_per = WeakBitStore::bytes_per_frame(k);
  // For k = 3 the mask is 0x7FFF: the 15 low bits stay and each 5-byte record becomes one of (15 +
  // 7) / 8 = 2 bytes. The weakest indices sit lowest, so they are the ones kept.
  const std::uint64_t mask = (std::uint64_t{1} << (5 * k)) - 1;
  std::vector<std::uint8_t> out;
  out.reserve(frames * new_per);
  for (std::size_t f = 0; f < frames; ++f) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < old_per; ++b) value |= std::uint64_t{store.bytes[f * old_per + b]} << (8 * b);
    value &= mask;  // index j sits at bit 5j in both layouts
    for (std::size_t b = 0; b < new_per; ++b) out.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  store.bytes = std::move(out);
  store.per_frame = k;
}

std::uint64_t AudioFingerprint::loud_count() const {
  std::uint64_t n = 0;
  for (auto w : loud_words) n += static_cast<std::uint64_t>(std::popcount(w));
  return n;
}

// Spaces the edges evenly in pitch: each is the previous one times ratio^(1/33), then rounded to a
// bin. With the defaults a bin is 5512 / 2048 = 2.69 Hz wide, so 300 Hz falls on bin 111, the next
// edge on bin 118 and 2000 Hz on bin 743.
std::vector<std::size_t> fingerprint_band_edges(const FingerprintConfig& config) {
  const double bin_width = static_cast<double>(config.sample_rate) / static_cast<double>(config.frame_len);
  const double ratio = config.max_hz / config.min_hz;
  const double half = static_cast<double>(config.frame_len / 2);
  // The lower limit of 1 keeps the constant (0 Hz) bin out of every band; the upper one is the
  // last bin of a real transform.
  auto clamp_edge = [&](double v) {
    return static_cast<std::size_t>(std::clamp(std::round(v), 1.0, half));
  };
  std::vector<std::size_t> edges;
  for (std::size_t k = 0; k < kFingerprintBands; ++k)
    edges.push_back(clamp_edge(config.min_hz * std::pow(ratio, static_cast<double>(k) / 33.0) / bin_width));
  edges.push_back(clamp_edge((ratio * config.min_hz) / bin_width));
  return edges;
}

namespace {
// The IEEE total order as a signed integer key.
std::int64_t total_order_key(double x) {
  auto bits = std::bit_cast<std::int64_t>(x);
  // For a negative number the shifted sign gives a mask of 63 ones, which flips all but the sign
  // bit, so larger magnitudes sort lower. Positive numbers pass unchanged. -0.0 becomes -1, just
  // below the 0 of +0.0.
  bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  return bits;
}
}  // namespace

void sort_bit_strengths(std::array<std::pair<double, std::uint8_t>, 32>& pairs) {
  // Insertion sort: stable, and with 32 entries cheaper than a merge sort's
  // buffer on every frame.
  std::array<std::int64_t, 32> keys;
  for (std::size_t i = 0; i < 32; ++i) keys[i] = total_order_key(pairs[i].first);
  for (std::size_t i = 1; i < 32; ++i) {
    const auto key = keys[i];
    const auto pair = pairs[i];
    std::size_t j = i;
    // Strictly greater: an equal key stays in front, which is what makes the sort stable.
    for (; j > 0 && keys[j - 1] > key; --j) {
      keys[j] = keys[j - 1];
      pairs[j] = pairs[j - 1];
    }
    keys[j] = key;
    pairs[j] = pair;
  }
}

std::array<std::uint8_t, kWeakBitsPerFrame> weakest_bits(const std::array<double, 32>& strengths) {
  // The eight smallest (key, bit) pairs, kept in order while the bits are
  // taken in turn: a later bit never goes before an equal key.
  std::array<std::int64_t, kWeakBitsPerFrame> keys{};
  std::array<std::uint8_t, kWeakBitsPerFrame> bits{};
  std::size_t held = 0;
  for (std::size_t j = 0; j < 32; ++j) {
    const std::int64_t key = total_order_key(strengths[j]);
    // Once eight are held, a key equal to the largest loses to it, since the bit already held came
    // earlier.
    if (held == kWeakBitsPerFrame && key >= keys[held - 1]) continue;
    // While there is room a new slot is opened at the end; when full, the last slot, holding the
    // largest key, is given up and overwritten by the shift below.
    std::size_t at = held == kWeakBitsPerFrame ? held - 1 : held++;
    for (; at > 0 && keys[at - 1] > key; --at) {
      keys[at] = keys[at - 1];
      bits[at] = bits[at - 1];
    }
    keys[at] = key;
    bits[at] = static_cast<std::uint8_t>(j);
  }
  return bits;
}

namespace {

// What every frame of every file with one configuration shares: the window,
// the bands and the scales, worked out once per thread and configuration.
struct FrameSetup {
  FingerprintConfig config;
  std::size_t n = 0, hop = 1;
  std::vector<float> window;
  std::vector<std::pair<std::size_t, std::size_t>> bands;  // bin ranges
  std::size_t bins_from = 0, bins_to = 0;  // every band's bins lie in [from, to)
  double norm = 0.0;
  double floor_power = 0.0;

  explicit FrameSetup(const FingerprintConfig& c) : config(c) {
    n = static_cast<std::size_t>(c.frame_len);
    hop = std::max<std::size_t>(1, static_cast<std::size_t>(c.hop));
    window.resize(n);
    double sum_sq = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Dividing by n rather than n - 1 gives the periodic Hann window: the first weight is 0 and
      // the last is not.
      window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                        static_cast<double>(n)));
      sum_sq += static_cast<double>(window[i]) * static_cast<double>(window[i]);
    }
    // Scales summed bin powers back to mean square: by Parseval's theorem the squared magnitudes
    // over all n bins add up to n times the windowed frame's energy. For 2048 samples sum_sq is
    // 768, so norm is 1,572,864.
    norm = static_cast<double>(n) * sum_sq;
    floor_power = std::pow(10.0, c.floor_db / 10.0);
    const auto edges = fingerprint_band_edges(c);
    for (std::size_t b = 0; b < kFingerprintBands; ++b) {
      const std::size_t lo = edges[b];
      // Where rounding puts two edges on the same bin, the band still gets that one bin, so no
      // band is empty. The default first band covers bins 111 to 117.
      const std::size_t hi = std::min(std::max(edges[b + 1], lo + 1), n / 2 + 1);
      bands.emplace_back(lo, hi);
    }
    bins_from = bands.front().first;
    bins_to = bins_from;
    for (const auto& [lo, hi] : bands) {
      bins_from = std::min(bins_from, lo);
      bins_to = std::max(bins_to, hi);
    }
  }

  // Compares every field that shapes the setup; a field added to the configuration must be
  // compared here too, or a setup made for other values would be reused.
  bool serves(const FingerprintConfig& c) const {
    return c.frame_len == config.frame_len && c.hop == config.hop && c.min_hz == config.min_hz &&
           c.max_hz == config.max_hz && c.floor_db == config.floor_db && c.sample_rate == config.sample_rate;
  }
};

std::shared_ptr<const FrameSetup> frame_setup(const FingerprintConfig& config) {
  // One slot per thread, so no lock is needed. Switching configuration replaces the slot, while
  // builders already running keep their older setup alive through their own pointer.
  thread_local std::shared_ptr<const FrameSetup> last;
  if (!last || !last->serves(config)) last = std::make_shared<const FrameSetup>(config);
  return last;
}

}  // namespace

struct FingerprintBuilder::State {
  std::shared_ptr<const FrameSetup> setup;
  std::size_t n = 0, hop = 1;
  // Points into setup, as bands does; both stay valid because this state holds the shared pointer.
  const float* window = nullptr;
  const std::vector<std::pair<std::size_t, std::size_t>>* bands = nullptr;  // bin ranges
  std::size_t bins_from = 0, bins_to = 0;  // every band's bins lie in [from, to)
  ScratchFloats power;                     // per bin, of the current frame
  double norm = 0.0;
  double floor_power = 0.0;
  const audio::RealFftPlan* plan = nullptr;
  audio::FloatArray in;
  audio::ComplexArray out;
  ScratchFloats pending;
  std::size_t pos = 0;  // start of the next frame within pending
  // Log band energies of the last analysed frame, without meaning until frames is above 0.
  std::array<double, kFingerprintBands> prev{};
  // Frames analysed, one more than the sub-fingerprints once the first frame is in.
  std::uint64_t frames = 0;
  AudioFingerprint fp;
};

FingerprintBuilder::FingerprintBuilder(const FingerprintConfig& config) : s_(std::make_unique<State>()) {
  State& s = *s_;
  s.setup = frame_setup(config);
  const FrameSetup& setup = *s.setup;
  s.n = setup.n;
  s.hop = setup.hop;
  s.window = setup.window.data();
  s.bands = &setup.bands;
  s.bins_from = setup.bins_from;
  s.bins_to = setup.bins_to;
  s.norm = setup.norm;
  s.floor_power = setup.floor_power;
  s.power.assign(s.n / 2 + 1, 0.0f);
  s.plan = &audio::real_fft_plan(s.n);
  s.in = audio::fft_alloc_real(s.n);
  s.out = audio::fft_alloc_complex(s.n / 2 + 1);
  s.fp.weak.per_frame = kWeakBitsPerFrame;
}

FingerprintBuilder::~FingerprintBuilder() = default;

void FingerprintBuilder::expect_samples(std::uint64_t samples) {
  State& s = *s_;
  if (samples < s.n) return;
  // One second, 5512 samples, gives (5512 - 2048) / 64 + 1 = 55 frames and 54 sub-fingerprints, so
  // the reservation is one entry generous. It is a hint only: a longer signal still grows the
  // vectors.
  const std::uint64_t frames = (samples - s.n) / s.hop + 1;
  s.fp.subs.reserve(frames);
  s.fp.weak.bytes.reserve(frames * 5);
  s.fp.loud_words.reserve((frames + 63) / 64);
}

void FingerprintBuilder::push(std::span<const float> samples) {
  State& s = *s_;
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  // Frames overlap, so the start moves on by one hop and not by a frame; a tail shorter than a
  // frame waits for the next push and is dropped at finish.
  while (s.pending.size() - s.pos >= s.n) {
    analyse_frame(s.pending.data() + s.pos);
    s.pos += s.hop;
  }
  // Keep only what later frames still need.
  if (s.pos > 0 && s.pos >= s.pending.size() / 2) {
    // Waiting until half the buffer is used up means an erase moves about as many samples as it
    // frees at most, so the cost per sample stays constant even with tiny pushes.
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.pos));
    s.pos = 0;
  }
}

void FingerprintBuilder::analyse_frame(const float* frame) {
  State& s = *s_;
  float* in = s.in.get();
  for (std::size_t i = 0; i < s.n; ++i) in[i] = frame[i] * s.window[i];
  s.plan->forward_into(in, s.out.get());
  const fftwf_complex* x = s.out.get();
  float* power = s.power.data();
  // Only bins inside the bands are worked out; the others keep their initial zero and are not
  // read.
  for (std::size_t k = s.bins_from; k < s.bins_to; ++k) {
    const float re = x[k][0], im = x[k][1];
    power[k] = re * re + im * im;
  }
  // Each band's bins are added in order, one chain of sums per band; four
  // neighbouring bands' chains are walked side by side, the last band alone.
  std::array<double, kFingerprintBands> energy{};
  const auto& bands = *s.bands;
  std::size_t b0 = 0;
  for (; b0 + 4 <= kFingerprintBands; b0 += 4) {
    const float* f0 = power + bands[b0].first;
    const float* f1 = power + bands[b0 + 1].first;
    const float* f2 = power + bands[b0 + 2].first;
    const float* f3 = power + bands[b0 + 3].first;
    const std::size_t n0 = bands[b0].second - bands[b0].first;
    const std::size_t n1 = bands[b0 + 1].second - bands[b0 + 1].first;
    const std::size_t n2 = bands[b0 + 2].second - bands[b0 + 2].first;
    const std::size_t n3 = bands[b0 + 3].second - bands[b0 + 3].first;
    const std::size_t longest = std::max(std::max(n0, n1), std::max(n2, n3));
    double e0 = 0.0, e1 = 0.0, e2 = 0.0, e3 = 0.0;
    for (std::size_t i = 0; i < longest; ++i) {
      if (i < n0) e0 += static_cast<double>(f0[i]);
      if (i < n1) e1 += static_cast<double>(f1[i]);
      if (i < n2) e2 += static_cast<double>(f2[i]);
      if (i < n3) e3 += static_cast<double>(f3[i]);
    }
    energy[b0] = e0;
    energy[b0 + 1] = e1;
    energy[b0 + 2] = e2;
    energy[b0 + 3] = e3;
  }
  for (; b0 < kFingerprintBands; ++b0) {
    double e = 0.0;
    for (std::size_t k = bands[b0].first; k < bands[b0].second; ++k) e += static_cast<double>(power[k]);
    energy[b0] = e;
  }
  std::array<double, kFingerprintBands> logs{};
  double total = 0.0;
  for (std::size_t b = 0; b < kFingerprintBands; ++b) {
    // The small constant keeps the logarithm finite for a silent band. In complete silence all
    // logs are equal, so every difference is 0, the word is 0 and the weak bits are 0 to 7.
    logs[b] = std::log(energy[b] + 1e-12);
    total += energy[b];
  }
  // The first frame has nothing to be compared with; it only fills prev.
  if (s.frames > 0) {
    std::uint32_t sub = 0;
    std::array<double, 32> strengths;
    for (std::size_t j = 0; j < 32; ++j) {
      // Bit j tells whether the step from band j to band j + 1 grew since the last frame: logs 2.0
      // and 1.5 after a step of 0.2 give d = 0.3 and a set bit. A d near 0 could easily have gone
      // the other way, so its size serves as the bit's strength. A change in overall level cancels
      // out.
      const double d = (logs[j] - logs[j + 1]) - (s.prev[j] - s.prev[j + 1]);
      if (d > 0.0) sub |= std::uint32_t{1} << j;
      strengths[j] = std::abs(d);
    }
    push_weak_bits(s.fp.weak, weakest_bits(strengths));
    const std::uint64_t f = s.fp.subs.size();
    s.fp.subs.push_back(sub);
    if (f % 64 == 0) s.fp.loud_words.push_back(0);
    // Doubling stands for the mirrored half of the spectrum, so the left side is the mean square
    // within the bands. The default floor of -90 dB is a power of 1e-9.
    if (2.0 * total / s.norm > s.floor_power) s.fp.loud_words.back() |= std::uint64_t{1} << (f % 64);
    s.fp.loud_bits = f + 1;
  }
  // Quiet frames are remembered as well, so differences always span exactly one hop.
  s.prev = logs;
  ++s.frames;
}

AudioFingerprint FingerprintBuilder::finish() && {
  State& s = *s_;
  // A single frame is different from none: it returns no sub-fingerprints but keeps 8 weak bits
  // per frame.
  if (s.frames == 0) return AudioFingerprint{};
  return std::move(s.fp);
}

AudioFingerprint compute_fingerprint(std::span<const float> mono, const FingerprintConfig& config) {
  FingerprintBuilder builder(config);
  builder.expect_samples(mono.size());
  builder.push(mono);
  return std::move(builder).finish();
}

}  // namespace orvane::analysis
