// The three conversion steps of a processing run (dual mono stripped to one
// channel, silence trimmed, over-sampled files downsampled): each runs its
// per-record job over the records in chunks of 200 on the work pool, puts the
// converted files in place, forgets Soundminer's pictures of them and records
// the change in the records' rows in one transaction.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/events.h"
#include "audio/conversion_job.h"
#include "audio/downsample/downsample_job.h"
#include "audio/trim/silence_tracker.h"
#include "database/app_state.h"
#include "processing/commit_staged.h"
#include "processing/remove_request.h"

namespace orvane::processing {

inline constexpr std::size_t kConversionChunk = 200;
inline constexpr std::size_t kChannelUpdateBatch = 1000;

struct DualMonoStep {
  std::vector<std::uint64_t> converted;
  std::vector<std::string> failed;
};
struct TrimStep {
  std::vector<TrimmedFile> trimmed;
  std::uint64_t untrimmed = 0;
  std::vector<std::string> failed;
};
struct DownsampleStep {
  std::vector<DownsampledFile> downsampled;
  std::vector<std::string> failed;
};

// Each step answers what it did; a failed row update throws the database
// error after the files are already in place (`partial` then holds the
// step's results so far). A record whose file an earlier, stopped run had
// already converted without writing its row gets its row written from the
// file and counts as converted; `converted_before` names the files whose
// new versions this run put in place for such a run.
DualMonoStep run_dual_mono_step(const core::AppHandle& app, const database::Database& db,
                                const std::vector<audio::DualMono>& records, const FileDisposal& originals,
                                bool files_only, const std::vector<std::uint64_t>& already_converted,
                                DualMonoStep& partial);
TrimStep run_trim_step(const core::AppHandle& app, const database::Database& db, const std::vector<audio::DualMono>& records,
                       const audio::TrimRequest& settings, const FileDisposal& originals, bool files_only,
                       TrimStep& partial);
DownsampleStep run_downsample_step(const core::AppHandle& app, const database::Database& db,
                                   const std::vector<audio::DownsampleJob>& jobs, const FileDisposal& originals,
                                   bool files_only, const std::unordered_set<std::string>& converted_before,
                                   DownsampleStep& partial);

}  // namespace orvane::processing
