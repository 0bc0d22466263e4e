// Putting converted files in place. A conversion job leaves each new version
// as a staged file beside its original; commit_staged first renames every
// staged file of a chunk to its "ready" name, then disposes of the originals
// (Trash, Archive; Delete replaces them), then renames each ready file onto
// its original's path. A run stopped anywhere in between leaves every file
// either as it was, or its new version in place, or its new version under the
// ready name with the original already disposed of: `finish_interrupted_commits`
// completes the last case and clears the leftovers of the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/conversion_job.h"
#include "processing/file_disposal.h"

namespace orvane::processing {

namespace fs = std::filesystem;

// What a job handed over for one record: a failure text, or the id with its
// staged files (none when the job changed nothing that needs placing).
using StepOutcome = audio::ConversionResult;

struct CommitResult {
  bool done = false;
  std::uint64_t id = 0;  // done
  std::string text;      // failed
  static CommitResult success(std::uint64_t id) { return {true, id, {}}; }
  static CommitResult failure(std::string text) { return {false, 0, std::move(text)}; }
  bool operator==(const CommitResult&) const = default;
};

// ".{name}.orvane-ready" beside the original.
fs::path ready_path_for(const fs::path& original);

// Places the staged files of one chunk and appends one entry per record (and
// per failed file) to the results. Never throws. `Keep` is refused per file:
// placing the new version would overwrite the original it was to keep.
void commit_staged(std::vector<StepOutcome> outcomes, const FileDisposal& disposal, std::vector<CommitResult>& results);

// In the folders of the given files: a ready file whose original is gone
// (disposed of by a run that stopped before placing it) is renamed onto the
// original's path; a ready file whose original is still there is removed
// (the conversion is done again), and so are staged files of processes that
// no longer run. Answers the originals whose new version was put in place.
std::vector<fs::path> finish_interrupted_commits(const std::vector<std::string>& files);

}  // namespace orvane::processing
