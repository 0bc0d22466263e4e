// The per-record dual-mono strip job of record processing: a record's file
// rewritten with one channel into a staged file, or, for a split multi-mono
// set, the first file kept and the other files of the set disposed of.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/events.h"
#include "audio/conversion_job.h"
#include "processing/file_disposal.h"

namespace orvane::processing {

// Shared by every record of one run.
struct StripJobContext {
  std::atomic<std::uint64_t> progress{0};  // records started
  std::uint64_t total = 0;                 // records to convert
  core::AppHandle app;
  FileDisposal disposal;                   // for the partner files of split sets
};

// Never throws: every problem, a crash inside the conversion included, is the
// result's failure text.
audio::ConversionResult strip_dual_mono_job(StripJobContext& context, const audio::DualMono& record);

}  // namespace orvane::processing
