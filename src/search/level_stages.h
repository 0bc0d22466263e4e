// The search stages that judge each file by its own sound rather than by
// comparing files: channels carrying the same signal (dual mono), silent
// files and silence worth trimming, and files recorded above 48 kHz with
// nothing in the upper bands (downsample). Each scans the records' audio,
// reuses saved verdicts and outlines of unchanged files, and tags records.
#pragma once

#include <string>
#include <vector>

#include "analysis/level_outline.h"
#include "search/pipeline.h"

namespace orvane::search {

void run_dual_mono_stage(StageContext& ctx);
void run_silent_and_trim_stage(StageContext& ctx);
void run_downsample_stage(StageContext& ctx);

struct TrimAmounts {
  double head = 0.0, tail = 0.0, gaps = 0.0;
};
// The silence to cut from one outline at threshold `t` keeping `pad` seconds
// at each cut; none when there is too little (under 0.05 s) or no sound.
std::optional<TrimAmounts> trim_amounts(const analysis::LevelOutline& outline, float t, double pad, bool gaps);

}  // namespace orvane::search
