// The waveform of a long WAV, AIFF, FLAC or WavPack file read in several
// ranges at once: each range, cut on a bin boundary, is read by a reader of
// its own from its first frame, and the ranges' bins are joined in order, so
// the outline is the one a single front-to-back pass gives, in a fraction of
// the time (FLAC and WavPack, whose decoding is the work; uncompressed
// samples are read fastest in one pass). Applies only where that sameness is
// certain: a file whose length
// is announced and read exactly; anything else (a short file, an unknown or
// wrong length, damage, a codec that cannot seek) is left to the single pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audio/file_isolation.h"
#include "playback/peak_builder.h"

namespace orvane::playback {

// Shorter files are read in one pass: starting readers would cost more than
// it saves.
inline constexpr std::uint64_t kRangedMinFrames = 1u << 20;

struct RangedPeaksOptions {
  std::size_t ranges = 0;  // 0: one per processor
  std::uint64_t min_frames = kRangedMinFrames;
  std::uint64_t min_bytes = 1u << 20;
  // Only FLAC and WavPack, whose decoding keeps a processor busy: reading
  // WAV and AIFF samples is a copy bound by memory, done fastest in one pass.
  bool compressed_only = true;
};

// The finished builder, or none when the file is not one to read in ranges
// (the single pass then reads it, with its own errors). `obsolete` is asked
// between reads; once it says so the answer is none and `cancelled` is set.
std::optional<PeakBuilder> ranged_peaks(const std::string& path, const std::optional<TrimRequest>& trim,
                                        const std::function<bool()>& obsolete, bool& cancelled,
                                        std::uint32_t& sample_rate, RangedPeaksOptions options = {});

}  // namespace orvane::playback
