// The polyphase windowed-sinc resampler that brings every file's mono mix to
// the fingerprint rate. A 257-row kernel table is built once per rate pair
// for the whole process;
// each output takes the nearest phase row. Input is pushed in pieces of any
// size and only about one window of it is kept, so a long file streams
// through in bounded memory. The output count and values are part of the
// stored fingerprints, so the positions are accumulated exactly as here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "analysis/scratch_floats.h"

namespace orvane::analysis {

class SincResampler {
 public:
  SincResampler(std::uint32_t input_rate, std::uint32_t output_rate);

  // Appends the samples and emits every output whose whole window has arrived.
  void push(std::span<const float> samples, std::vector<float>& out);
  // Emits the outputs left for every position before the end of the input.
  void finish(std::vector<float>& out);

  std::size_t half_width() const { return k_; }
  std::size_t taps_per_row() const { return 2 * k_; }
  double ratio() const { return ratio_; }
  std::uint64_t input_count() const { return offset_ + history_.size(); }
  std::size_t history_size() const { return history_.size(); }

 private:
  static constexpr std::size_t kBatch = 4;
  float output_at(std::int64_t i, std::size_t row, bool whole) const;
  void drop_history();

  double ratio_;
  std::size_t k_;
  std::shared_ptr<const std::vector<float>> table_;  // 257 rows of 2K taps, shared per rate pair
  ScratchFloats history_;
  std::uint64_t offset_ = 0;  // input index of history_[0]
  double t_ = 0.0;            // input position of the next output
};

}  // namespace orvane::analysis
