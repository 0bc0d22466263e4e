// Rows an earlier run left behind their files: a run that stopped after it
// put a converted file in place and before it wrote the record's row leaves
// a file that is already trimmed or already at its new rate, which a second
// run finds nothing to do to. These read what such a file holds now and tell
// which rows disagree with it, so the second run writes them from the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/app_state.h"

namespace orvane::processing {

// What the conversions change of a file, read from its header.
struct FileFacts {
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
  double seconds() const { return sample_rate ? static_cast<double>(frames) / sample_rate : 0.0; }
};
// None when the file can't be read or does not announce its length.
std::optional<FileFacts> read_file_facts(const std::string& path);

// What a step writes: trimming the length (Duration, TotalFrames),
// downsampling the rate (SampleRate, TotalFrames).
enum class RowColumns { Length, Rate };

struct RowBehind {
  std::uint64_t id = 0;
  FileFacts file;
};

// The records (id, path) whose row holds a value of `columns` that the file
// contradicts (a duration more than a millisecond and a half off, another
// frame count or rate); empty or unreadable cells contradict nothing. Files
// that can't be read are left out. Throws DbError when the rows can't be read.
std::vector<RowBehind> rows_behind_files(const database::Database& db,
                                         const std::vector<std::pair<std::uint64_t, std::string>>& records,
                                         RowColumns columns);

}  // namespace orvane::processing
