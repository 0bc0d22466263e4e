// A batch of files analysed on the data-parallel work pool: every worker
// takes the next file from a shared list, so long files run side by side,
// and sends each file's outcome as soon as it is done. Once the cancel flag
// is set, the files not yet started are answered cancelled without being
// opened. One file's failure or crash is that file's outcome only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "analysis/file_analysis.h"

namespace orvane::analysis {

struct FileAudioResult {
  std::uint64_t position = 0;  // index in the batch list
  FileAudioOutcome outcome;
};

// Receives every file's result, from the worker threads (it must be safe to
// call from several at once). Returns false once nobody listens any more;
// the batch carries on and its later results are dropped.
using FileAudioSender = std::function<bool(FileAudioResult&&)>;

// Blocks until every file has been taken and answered.
void fingerprint_batch_task(const std::vector<fs::path>& files, const std::atomic<bool>& cancel,
                            const FileAudioSender& send);

}  // namespace orvane::analysis
