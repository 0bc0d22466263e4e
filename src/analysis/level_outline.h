// The level outline of a file: the peak of every 100 ms block as one byte
// (0.5 dB steps from -127.5 dB to 0 dBFS), overall peak and RMS, duration,
// and for high-resolution files how loud each 1 kHz band above 16 kHz ever
// gets and usually is. It is measured while the file is decoded for
// analysis, stored as a small blob, and read back by the silent, trim and
// downsample checks instead of the audio.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orvane::analysis {

// Band bytes are kept for rates from this one up.
inline constexpr std::uint32_t kBandMinRate = 48'101;
// The band count is stored in one byte: bands above 16 + 255 kHz are not
// measured.
inline constexpr std::size_t kMaxBands = 255;

struct AudioSummary {
  std::vector<std::uint8_t> levels;
  std::vector<std::uint8_t> band_max;
  std::vector<std::uint8_t> band_floor;
  std::uint32_t sample_rate = 0;
  double duration = 0.0;
  float peak_dbfs = 0.0f;
  float rms_dbfs = 0.0f;
};

struct OutlineBands {
  std::vector<std::uint8_t> band_max;
  std::vector<std::uint8_t> band_floor;
  std::uint32_t sample_rate = 0;
};

struct LevelOutline {
  std::vector<std::uint8_t> levels;
  std::optional<OutlineBands> bands;  // version 3 only
  double duration = 0.0;
  float peak_dbfs = 0.0f;
  float rms_dbfs = 0.0f;
};

std::uint8_t level_byte(float peak);
inline float level_byte_db(std::uint8_t b) { return static_cast<float>(b) * 0.5f - 127.5f; }
std::uint8_t band_byte(float db);
// Bands measured at a rate (0 below 48,101 Hz), at most 255.
std::size_t band_count(std::uint32_t sample_rate);
// The FFT length of the band analysis at a rate.
std::size_t band_fft_size(std::uint32_t sample_rate);

class LevelsAnalyser {
 public:
  explicit LevelsAnalyser(std::uint32_t sample_rate);
  ~LevelsAnalyser();
  LevelsAnalyser(LevelsAnalyser&&) noexcept;
  LevelsAnalyser& operator=(LevelsAnalyser&&) noexcept;

  // Interleaved frames of `channels` samples (0 taken as 1); a trailing
  // partial frame is ignored.
  void feed(std::size_t channels, std::span<const float> samples);
  AudioSummary summarise() &&;

 private:
  struct Bands;
  void push_level_byte();

  std::vector<std::uint8_t> levels_;
  std::uint64_t block_size_;
  std::uint64_t block_frames_ = 0;
  float block_peak_ = 0.0f;
  float peak_ = 0.0f;
  double sum_sq_ = 0.0;
  std::uint64_t samples_ = 0, frames_ = 0;
  std::uint32_t rate_;
  std::unique_ptr<Bands> bands_;
};

std::vector<std::uint8_t> encode_level_outline(const AudioSummary& summary);
std::optional<LevelOutline> decode_level_outline(std::span<const std::uint8_t> blob);

// Lengths in seconds of the quiet runs between the first and the last block
// louder than the threshold.
std::vector<double> silent_gaps(std::span<const std::uint8_t> levels, float threshold_db);
// Combined level of the bands from lo_khz up to hi_khz (below 90 % of the
// Nyquist frequency); -200 dB when empty or silent.
float band_range_level_db(const OutlineBands& bands, std::uint32_t lo_khz, std::uint32_t hi_khz);
// The lowest of 48, 96, 192 and 384 kHz below the file's rate with nothing
// at the threshold or above it over that rate's Nyquist frequency.
std::optional<std::uint32_t> downsample_target_rate(const OutlineBands& bands, float threshold_db);
// The highest kHz up to which the file has content at the threshold or above; at least 16.
std::uint32_t effective_bandwidth_khz(const OutlineBands& bands, float threshold_db);

}  // namespace orvane::analysis
