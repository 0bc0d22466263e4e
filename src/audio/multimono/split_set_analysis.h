// The dual-mono analysis of a split multi-mono set (one file per channel):
// the files decoded side by side a run at a time, so a long set is measured
// without holding its samples. The statistics are those of the set loaded
// whole (load_split_set) and analysed as one multichannel sound.
#pragma once

#include <filesystem>
#include <vector>

#include "audio/multimono/dual_mono_analyzer.h"

namespace orvane::audio {

// Every file is read to its end (a damaged file fails as it does loaded
// whole) unless the analysis stops early, which ends all the decodes.
// Throws what load_split_set throws: "no files", "path is not valid UTF-8",
// "could not decode {}: {}", "split files have different sample rates ({}
// and {} Hz)".
DualMonoStats analyze_split_set(const std::vector<std::filesystem::path>& files);

}  // namespace orvane::audio
