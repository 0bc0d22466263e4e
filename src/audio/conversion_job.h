// What the per-record conversion jobs (silence trim, dual-mono strip,
// downsample) take and
// give: the record to convert, the staged (original, staged) file pairs that
// record processing later moves over the originals, the failure text, and
// the progress step each job reports as it starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "audio/container/flac_cuesheet.h"

namespace orvane::audio {

// One record to convert: its id and its file.
struct DualMono {
  std::uint64_t id = 0;
  std::string path;
};

struct StagedPair {
  std::filesystem::path original;
  std::filesystem::path staged;
  bool operator==(const StagedPair&) const = default;
};

// A job that either stages every file of its record or fails as a whole
// (the downsample): the record's key and its staged files.
struct StagedConversion {
  std::uint64_t id = 0;
  std::vector<StagedPair> files;
};

// Success: the id and the staged files (none for a split set that was only
// disposed of). Failure: a text "{path}: {reason}".
struct ConversionResult {
  std::uint64_t id = 0;
  std::vector<StagedPair> staged;
  std::string error;

  bool ok() const { return error.empty(); }
  static ConversionResult success(std::uint64_t id, std::vector<StagedPair> staged) { return {id, std::move(staged), {}}; }
  static ConversionResult failure(std::uint64_t id, std::string text) { return {id, {}, std::move(text)}; }
};

// Takes the next step of the shared counter and reports it: the stage,
// (n + 1) x 100 / total and the file name of the path (empty when not UTF-8).
void report_job_start(const core::AppHandle& app, std::atomic<std::uint64_t>& counter, std::uint64_t total,
                      std::string_view stage, const std::string& path);

// Whether the path's attributes can be read.
bool file_attributes_readable(const std::string& path);

// Removes the staged files, ignoring errors.
void remove_staged(const std::vector<StagedPair>& staged);

// A staged file that is removed (errors ignored) unless the work succeeds.
class StagedRemoval {
 public:
  explicit StagedRemoval(std::filesystem::path path) : path_(std::move(path)) {}
  ~StagedRemoval();
  StagedRemoval(const StagedRemoval&) = delete;
  StagedRemoval& operator=(const StagedRemoval&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path keep() {
    kept_ = true;
    return path_;
  }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

// A new staged file beside the original, created exclusively under the
// temporary name and written whole and flushed to disk by write().
class StagedOutput : public StagedRemoval {
 public:
  explicit StagedOutput(const std::filesystem::path& original);
  void write(std::span<const std::uint8_t> bytes) const;
};

// A re-encoded FLAC keeps the original's metadata blocks (all but STREAMINFO
// and SEEKTABLE): spliced onto the staged file when the original is FLAC.
// With a position map, the original's cue sheets are moved by it.
void splice_original_flac_metadata(const std::filesystem::path& original, const std::filesystem::path& staged,
                                   const FlacPositionMap& positions = {});

}  // namespace orvane::audio
