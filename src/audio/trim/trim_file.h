// The silence trim of one file: head and tail silence removed (and long gaps
// shortened when asked) into a staged file beside the original, which is
// never touched. WAV and AIFF/AIFC are rewritten chunk by chunk from the
// original bytes; FLAC is decoded, cut and encoded again with its metadata
// blocks kept.
#pragma once

#include <filesystem>
#include <optional>

#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

struct TrimOutcome {
  TrimStats stats;
  std::filesystem::path staged;  // the trimmed file, beside the original
};

// None: nothing to trim (no staged file is left). Throws AudioError with the
// reason. `given` cuts at those frames instead of searching (split sets).
std::optional<TrimOutcome> trim_file(const std::filesystem::path& path, bool gaps, const RegionList* given,
                                     double threshold_db, double pad);

}  // namespace orvane::audio
