// The processing request as the Process window sends it (records to remove,
// their files and what happens to them, kept records to convert and what
// happens to the converted files' originals, the safety copy) and the answer
// of a run, with their JSON forms.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.h"
#include "audio/conversion_job.h"
#include "audio/downsample/downsample_job.h"
#include "processing/file_disposal.h"

namespace orvane::processing {

struct RemoveRequest {
  bool clone = false;
  std::string clone_tag;
  std::vector<std::uint64_t> records;
  FileDisposal delete_files;
  std::vector<std::string> files;
  std::vector<audio::DualMono> dual_mono;
  bool strip_dual_mono = false;
  bool files_only = false;
  std::optional<std::vector<audio::DualMono>> trims;
  std::optional<double> trim_db;
  std::optional<double> trim_pad;
  std::optional<bool> trim_gaps;
  std::optional<FileDisposal> dual_mono_originals;
  std::optional<FileDisposal> trim_originals;
  std::optional<std::vector<audio::DownsampleJob>> downsamples;
  std::optional<FileDisposal> downsample_originals;
};

struct TrimmedFile {
  std::uint64_t id = 0;
  double seconds = 0;
};

struct DownsampledFile {
  std::uint64_t id = 0;
  std::uint32_t rate = 0;
};

struct RemoveResult {
  std::string db;
  std::vector<std::uint64_t> converted;
  std::vector<std::string> failed;
  std::vector<TrimmedFile> trimmed;
  std::uint64_t untrimmed = 0;
  std::vector<DownsampledFile> downsampled;
  // Files of removed records that could not be deleted or archived, one text
  // each naming the file ("PERMISSION_ERROR: " first for a lack of rights).
  std::vector<std::string> disposal_failed;
};

// {"id", "path"}; other keys ignored. Throws ArgTypeError.
audio::DualMono dual_mono_from_json(const nlohmann::json& value);
// {"id", "path", "rate"}; other keys ignored. Throws ArgTypeError.
audio::DownsampleJob downsample_job_from_json(const nlohmann::json& value);
// "Keep", "Trash", "Delete", {"Keep"|"Trash"|"Delete": null} or
// {"Archive": folder}. Throws ArgTypeError.
FileDisposal disposal_arg_from_json(const nlohmann::json& value);

// Reads the arguments in their fixed order; the first missing or mistyped
// one throws the command layer's argument error.
RemoveRequest read_remove_request(const core::CommandArgs& args);

// The answer's JSON, keys in their fixed order ("disposal_failed" last).
nlohmann::ordered_json to_json(const RemoveResult& result);

}  // namespace orvane::processing
