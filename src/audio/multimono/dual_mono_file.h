// The dual-mono analysis of a file decoded a run of frames at a time: the
// statistics the whole decoded file gives, without holding its samples.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "audio/multimono/dual_mono_analyzer.h"

namespace orvane::audio {

struct FileDualMono {
  DualMonoStats stats;
  std::size_t channels = 0;  // of the decoded samples
};

// Throws the decode's errors; none when no samples stream started. With
// `stop_when_decided` the decode ends as soon as the analyser has stopped
// taking frames (what follows is then neither read nor checked); without,
// the file is read to its end so a damaged file fails as it does decoded
// whole.
std::optional<FileDualMono> analyze_file_runs(const std::string& path, bool stop_when_decided);

}  // namespace orvane::audio
