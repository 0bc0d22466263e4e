// One record of the open source: a row of a Soundminer database or an audio
// file found by a folder search. Every search stage, the Keep Order and the
// conversion for the front end share this plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/column_values.h"
#include "platform/file_status.h"
#include "records/algorithm.h"

namespace orvane::records {

// Dual-mono state of a record.
enum : std::uint8_t { kDualMonoNo = 0, kDualMonoYes = 1, kDualMonoUndetermined = 2 };

// Names of the synthetic per-record results that search stages hand to the
// conversion for the front end.
inline constexpr const char* kValueColumn = "__orvan_value";
inline constexpr const char* kPeakColumn = "__orvan_peak";
inline constexpr const char* kTrimColumn = "__orvan_trim";
inline constexpr const char* kDownsampleColumn = "__orvan_downsample";
inline constexpr const char* kSimilarityColumn = "__orvan_similarity";
// The bytes of a found file's path when they are not UTF-8 (see disk_path).
inline constexpr const char* kDiskPathColumn = "__orvan_disk_path";

// Duration, description and column values hold the source's bytes as stored,
// which need not be UTF-8 (old catalogues hold Latin-1): match keys compare
// them as they are, and whatever shows them (result rows, reason texts) mends
// them for display.
struct FileRecord {
  std::string path;         // full path of the sound file
  std::string name_key;     // the filename key copies share; set last when built
  std::string duration;     // duration text as stored ("m:ss.mmm" or similar)
  std::string description;
  std::optional<std::string> why;  // Keep Order reason; absent when gathered
  ColumnValues column_values;      // extra columns and synthetic __orvan_ entries
  records::AlgorithmSet algorithms;
  std::uint64_t id = 0;  // Soundminer recid, or position among found files
  std::uint32_t samplerate = 0;
  std::uint32_t bitdepth = 0;
  std::uint32_t channels = 0;
  std::uint8_t dual_mono = kDualMonoUndetermined;
  // The gathering's look at the file, when it took one (the missing-file
  // check): the keeper choice trusts it instead of looking again.
  std::optional<platform::FileLook> file_look;

  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

// The path that opens the record's file. `path` is text: what is shown,
// sorted and matched. A file found on disk whose name is not UTF-8 (a folder
// named in Latin-1) has its readable text there, U+FFFD for each stray byte,
// and keeps the name's own bytes beside it, so that reading, playing and
// disposing of it reach that very file.
inline std::string disk_path(const FileRecord& r) {
  if (!r.column_values.empty())
    if (auto bytes = r.column_values.find(kDiskPathColumn)) return std::string(*bytes);
  return r.path;
}

using RecordGroup = std::vector<FileRecord>;
using RecordGroups = std::vector<RecordGroup>;

inline FileRecord clone_file_record(const FileRecord& r) { return r; }
inline std::vector<FileRecord> clone_file_records(const std::vector<FileRecord>& rs) { return rs; }

}  // namespace orvane::records
