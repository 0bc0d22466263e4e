// The rows the content scan saves for every file it reads (fingerprint or the
// fact that there is none, audio checksum, level outline) and the lookups
// that let the next search reuse them while the file is unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/file_signature.h"
#include "store/pool.h"
#include "store/saved_rows.h"

namespace orvane::store {

struct FingerprintRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::optional<std::vector<std::uint8_t>> fingerprint;  // none: no usable fingerprint
};

struct AudioHashRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<std::uint8_t> hash;  // 16 bytes, or none when the file failed
};

struct LevelsRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<std::uint8_t> data;
};

// The block hash of a file that was read (see block_hash.h).
struct BlockHashRow {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<std::uint8_t> hash;
};

struct PendingSaves {
  std::vector<FingerprintRow> fingerprints;
  std::vector<DualMonoRow> dual_mono;
  std::vector<AudioHashRow> audio_hashes;
  std::vector<LevelsRow> levels;
  std::vector<BlockHashRow> block_hashes;
  bool empty() const {
    return fingerprints.empty() && dual_mono.empty() && audio_hashes.empty() && levels.empty() && block_hashes.empty();
  }
};

const std::string& fingerprint_upsert_sql();
const std::string& level_upsert_sql();

// Each list in one transaction; throw SqliteError (nothing of the list kept).
void save_fingerprint_rows(Pool& pool, const std::vector<FingerprintRow>& rows, std::int64_t version);
void save_audio_hash_rows(Pool& pool, const std::vector<AudioHashRow>& rows);
void save_level_rows(Pool& pool, const std::vector<LevelsRow>& rows);
// Sets the block hash of rows whose size and time are still those it was
// taken with.
void save_block_hash_rows(Pool& pool, const std::vector<BlockHashRow>& rows);

// Saves the kinds in order (block hashes last, on the rows just written),
// each on its own; a failed kind is logged and
// its rows dropped, the others are still written. Never throws.
void save_audio_hashes_and_levels(PendingSaves batch, Pool* pool, std::int64_t version);

// What the saved rows of one unchanged file can answer.
struct SavedLookupEntry {
  std::optional<std::vector<std::uint8_t>> audio_hash;
  bool dual_mono_known = false;
  bool fingerprint_current = false;
  bool levels_fresh = false;
  bool levels_usable = false;  // fresh and carrying band data
};

// Rows whose size and time still match the signatures, by key. Throws
// SqliteError.
std::unordered_map<std::string, SavedLookupEntry> lookup_saved_entries(
    Pool& pool, const std::vector<store::FileSignature>& signatures, std::int64_t version);
// Current fingerprints of unchanged files by key; an empty blob (the file has
// no usable fingerprint) is none. Throws SqliteError.
std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> lookup_saved_fingerprints(
    Pool& pool, const std::vector<store::FileSignature>& signatures, std::int64_t version);

}  // namespace orvane::store
