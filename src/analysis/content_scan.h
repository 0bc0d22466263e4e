// The content scan every audio search goes through: each record's file is
// checked once, saved analysis of unchanged files is reused without decoding,
// the rest is read (longest first, on every core) and its results saved in
// batches while the reading goes on, so a cancelled or crashed search loses
// at most one batch. Returns per record the signature and, as the mode asks,
// the fingerprint and the audio checksum; with the store closed also the
// dual-mono verdicts and level outlines it would otherwise have saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/audio_hash.h"
#include "store/file_signature.h"
#include "analysis/fingerprint.h"
#include "records/file_record.h"
#include "store/pool.h"

namespace orvane::analysis {

enum class AudioScanMode : std::uint8_t {
  Fingerprints = 0,
  FingerprintsAndChecksums = 1,
  Checksums = 2,
  LevelsAndDualMono = 3,
  LevelsAndBands = 4,
};

struct ContentScanOptions {
  std::uint64_t batch_size = 1000;
  std::uint64_t save_seconds = 30;
  bool fetch_waveforms = true;  // reuse saved rows
  std::uint64_t weak_bits = 0;  // weak bits per frame the fingerprints keep
};

// Progress hooks; any may be left empty.
struct ScanReporter {
  std::function<void(const std::string& stage)> begin_stage;
  std::function<void(const std::string& stage, double weight)> set_weight;
  // The main progress line (percent of the search) and the detail line.
  std::function<void(std::uint64_t percent, const std::string& text)> status;
  std::function<void(std::uint64_t percent, const std::string& text)> detail;
};

struct ContentScanCounts {
  std::uint64_t not_found = 0, reused = 0, computed = 0, unusable = 0;
};

struct ContentScanResult {
  std::vector<std::optional<store::FileSignature>> signatures;
  std::vector<std::optional<AudioFingerprint>> record_fingerprints;
  std::vector<std::optional<AudioHash>> audio_hashes;
  // With the store closed only: one per record, else empty.
  std::vector<std::uint8_t> dual_mono_codes;
  std::vector<std::optional<std::vector<std::uint8_t>>> level_outlines;
  ContentScanCounts counts;
};

inline constexpr const char* kScanAborted = "Aborted";

// Error text ("Aborted", or none of the files found), else the result.
// `pool` null: the store is closed, nothing is looked up or saved.
std::variant<ContentScanResult, std::string> scan_audio_content(
    std::span<const records::FileRecord> records, const std::string& stage, const std::atomic<bool>& cancel,
    const ContentScanOptions& options, store::Pool* pool, AudioScanMode mode, const ScanReporter& reporter = {});

// " · under a minute left" and the like; empty while too early to tell.
std::string remaining_time_text(double fraction, double elapsed_seconds);

// The audio checksum as saved: low half first, each half little-endian.
std::vector<std::uint8_t> audio_hash_bytes(const AudioHash& hash);
std::optional<AudioHash> audio_hash_from_bytes(const std::vector<std::uint8_t>& bytes);

}  // namespace orvane::analysis
