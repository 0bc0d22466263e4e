// The per-record downsample job of record processing: converts the record's
// file, or every file of its split set, to the requested rate, each into a
// staged file beside its original, and records the new rate and frame count.
// A set is converted whole or not at all: on any failure every staged file of
// the job is removed. A crash inside one file's work becomes this record's
// error; other jobs run on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/events.h"
#include "audio/conversion_job.h"
#include "audio/file_isolation.h"

namespace orvane::audio {

// One record to downsample, as the front end sends it: {"id", "path", "rate"}.
struct DownsampleJob {
  std::uint64_t id = 0;
  std::string path;
  std::uint32_t rate = 0;
};

// Shared by the jobs of one downsample stage: record id -> (new rate, new
// frame count of the first file of the record's set).
struct DownsampleResults {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>> entries;
};

// Reports "Downsampling" progress as it starts ((started * 100 + 100) /
// total), then converts. Errors: "{path}: file not found", or
// "{file}: {reason}" with " (split set left as it was)" for sets.
FileOutcome<StagedConversion> downsample_job(const DownsampleJob& job, std::uint64_t key,
                                             std::atomic<std::uint64_t>& started, std::uint64_t total,
                                             const core::AppHandle& app, DownsampleResults& results);

}  // namespace orvane::audio
