// What a per-record conversion job hands to record processing: the record's
// id and one (original, staged) pair per converted file, the staged file
// written beside its original under a temporary name. Processing disposes of
// the originals and moves the staged files over them; a job that fails
// removes every staged file it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace orvane::audio {

struct StagedFile {
  std::filesystem::path original;
  std::filesystem::path staged;
};

struct StagedConversion {
  std::uint64_t id = 0;
  std::vector<StagedFile> files;
};

// Removes each staged file, ignoring errors.
inline void remove_staged_files(const std::vector<StagedFile>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f.staged, ec);
  }
}

}  // namespace orvane::audio
