// The per-record trim job of record processing: trims one record's file, or
// every file of its split multi-mono set at the same frames, into staged
// files, and records the new length for the record's row.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/events.h"
#include "audio/conversion_job.h"
#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

// Shared by every record of one run; the job reads the settings and only adds
// to the rest.
struct TrimJobContext {
  std::atomic<std::uint64_t> progress{0};  // records started
  std::uint64_t total = 0;                 // records in the run's trim list
  core::AppHandle app;
  TrimRequest settings;
  std::mutex durations_mutex;
  std::map<std::uint64_t, double> durations;  // record id -> new length in seconds
  std::mutex frames_mutex;
  std::map<std::uint64_t, std::uint64_t> frames;  // record id -> new frame count
  std::atomic<std::uint64_t> untrimmed{0};        // records with nothing to cut
  std::mutex untrimmed_mutex;
  std::vector<std::uint64_t> untrimmed_ids;  // their record ids, in no particular order
};

// None when there was nothing to trim (the untrimmed counter grows instead).
// Never throws: every problem is the result's failure text.
std::optional<ConversionResult> trim_job(TrimJobContext& context, const DualMono& record);

}  // namespace orvane::audio
