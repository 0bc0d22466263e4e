/*
 * Holds the store's schema as numbered SQL texts and brings a database up to date with them.
 * run_migrations creates the bookkeeping table, has read_applied compare the recorded versions and
 * checksums with the built-in list, then runs each text that has no record, in list order, and
 * writes the record in the same transaction. check_applied_migrations makes the same comparison
 * without changing the database. Later texts use tables and columns made by earlier ones, so the
 * order of the list matters.
 */
#include "store/migrations.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <chrono>
#include <map>

#include "store/store_error.h"

namespace orvane::store {

namespace {

// Released texts never change: their checksums are recorded in every store.
constexpr std::string_view kInit = R"(-- One row per audio file, keyed by its NFC-normalised absolute path.
-- size and mtime_ns tell whether the file is still the one analysed.
-- dual_mono: 0 not dual mono, 1 dual mono, 2 unable to check, NULL not checked.
CREATE TABLE files (
    path TEXT PRIMARY KEY,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    dual_mono INTEGER CHECK (dual_mono IN (0, 1, 2))
);
)";

// Neither column has a default, so rows that exist already hold NULL in both.
constexpr std::string_view kFingerprint = R"(-- Audio fingerprints in their stored form, with the version of the
-- fingerprint format and settings that made them.
ALTER TABLE files ADD COLUMN fingerprint BLOB;
ALTER TABLE files ADD COLUMN fingerprint_version INTEGER;
)";

// NULL is the "not checked" state, so the row keeps its size, time and fingerprint and loses only
// the verdict.
constexpr std::string_view kRecheckWavpack = R"(-- WavPack data was read wrongly and every such file judged dual mono:
-- forget those verdicts.
UPDATE files SET dual_mono = NULL WHERE lower(path) LIKE '%.wv';
)";

constexpr std::string_view kRecheckSilentChannel = R"(-- A file whose first channel is digital silence was judged dual mono:
-- forget every positive verdict.
UPDATE files SET dual_mono = NULL WHERE dual_mono = 1;
)";

// Positive verdicts stay. A store that runs migrations 4 and 5 in one go loses its 1s first and
// its 0s next, so only the verdict 2 is left.
constexpr std::string_view kThresholdMinus50 = R"(-- The dual-mono threshold went from -60 to -50 dB, which can turn a
-- negative verdict into a positive one: forget every negative verdict.
UPDATE files SET dual_mono = NULL WHERE dual_mono = 0;
)";

// Both columns are cleared together, so that no version is left describing a fingerprint that is
// gone.
constexpr std::string_view kRedoWavpackFingerprints = R"(-- WavPack fingerprints were made from misread data: forget them.
UPDATE files SET fingerprint = NULL, fingerprint_version = NULL WHERE lower(path) LIKE '%.wv';
)";

constexpr std::string_view kAudioHash = R"(-- XXH3-128 checksum of the decoded audio; NULL in existing rows, so the
-- next audio search fills it in.
ALTER TABLE files ADD COLUMN audio_hash BLOB;
)";

// As data is NOT NULL, a failed decoding has to be an empty blob, which stays distinct from having
// no row at all.
constexpr std::string_view kLevels = R"(-- Level outlines in a table of their own, so reading them never walks
-- past the fingerprints in files. Empty data: the audio could not be decoded.
CREATE TABLE levels (
    path TEXT PRIMARY KEY,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    data BLOB NOT NULL
);
)";

constexpr std::string_view kDetails = R"(-- Header details read by folder searches. A NULL duration records a file
-- whose header could not be read; it is not read again until it changes.
CREATE TABLE details (
    path TEXT PRIMARY KEY,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    duration TEXT,
    channels INTEGER,
    bitdepth INTEGER,
    samplerate INTEGER,
    description TEXT
);
)";

// Failed results are empty blobs, or 2 for dual_mono. length(NULL) is NULL, so rows that were
// never analysed don't match. Rows in levels are deleted because their data column can't be set to
// NULL.
constexpr std::string_view kRecheckAiff = R"(-- AIFF files could not be decoded before: forget their failed results
-- and keep the ones that were saved fine.
UPDATE files SET fingerprint = NULL, fingerprint_version = NULL
    WHERE length(fingerprint) = 0
    AND (lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc');
UPDATE files SET audio_hash = NULL
    WHERE length(audio_hash) = 0
    AND (lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc');
UPDATE files SET dual_mono = NULL
    WHERE dual_mono = 2
    AND (lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc');
DELETE FROM levels
    WHERE length(data) = 0
    AND (lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aifc');
)";

// The rows are deleted because a NULL bwdate in a kept row would look the same as a header without
// a date. Rows of other file types stay, with bwdate NULL.
constexpr std::string_view kDetailsBwdate = R"(-- The BWF origination date, so that Keep Order rules on it work in folder
-- searches; WAV and BWF headers are read again to fill it in.
ALTER TABLE details ADD COLUMN bwdate TEXT;
DELETE FROM details WHERE lower(path) LIKE '%.wav' OR lower(path) LIKE '%.bwf';
)";

constexpr std::string_view kBlockHash = R"(-- A checksum of a few blocks of the file's bytes with its size and time,
-- so that a file found under another path is known to be the one analysed
-- before its saved data is reused there. NULL in existing rows: such a row
-- does not follow a moved file, which is read again.
ALTER TABLE files ADD COLUMN block_hash BLOB;
)";

// count(*) gives one row even when nothing matches, so the column can be read without testing
// step().
bool table_exists(Connection& conn) {
  Statement st = conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind(1, kMigrationTable);
  st.step();
  return st.int64(0) > 0;
}

// Recorded checksums by version. The map is ordered, so the checks below report the lowest
// offending version first.
struct Applied {
  std::map<std::int64_t, std::vector<std::uint8_t>> checksums;
};

// Refuses a record in three steps: an unfinished migration first, then a version the built-in list
// lacks, then a changed text. Built-in migrations without a record are no error here;
// run_migrations applies them.
Applied read_applied(Connection& conn) {
  {
    Statement st = conn.prepare(fmt::format(
        "SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", kMigrationTable));
    if (st.step())
      throw StoreError(fmt::format(
          "migration {} is partially applied; fix and remove row from `{}` table", st.int64(0),
          kMigrationTable));
  }
  Applied out;
  Statement st = conn.prepare(
      fmt::format("SELECT version, checksum FROM {} ORDER BY version", kMigrationTable));
  while (st.step()) out.checksums[st.int64(0)] = st.blob(1);
  const auto& known = builtin_migrations();
  // A store recorded at version 13 is refused by a list that ends at 12, which keeps an older
  // executable from working on a newer schema.
  for (const auto& [version, _] : out.checksums) {
    bool found = false;
    for (const auto& m : known) found = found || m.version == version;
    if (!found)
      throw StoreError(fmt::format(
          "migration {} was previously applied but is missing in the resolved migrations", version));
  }
  for (const auto& m : known) {
    auto it = out.checksums.find(m.version);
    // The checksum covers the whole text, SQL comments and line breaks included, so even rewording
    // a comment in a released migration makes existing stores fail here.
    if (it != out.checksums.end() && it->second != migration_checksum(m.sql))
      throw StoreError(
          fmt::format("migration {} was previously applied but has been modified", m.version));
  }
  return out;
}

}  // namespace

// Built on the first call and shared after that; the views point at string literals, which live as
// long as the program. A new migration goes at the end with the next number, and
// latest_schema_version in the header has to be raised with it.
const std::vector<Migration>& builtin_migrations() {
  static const std::vector<Migration> list = {
      {1, "init", kInit},
      {2, "fingerprint", kFingerprint},
      {3, "recheck wavpack dual mono", kRecheckWavpack},
      {4, "recheck silent channel dual mono", kRecheckSilentChannel},
      {5, "dual mono threshold minus 50", kThresholdMinus50},
      {6, "redo wavpack fingerprints", kRedoWavpackFingerprints},
      {7, "audio hash", kAudioHash},
      {8, "levels", kLevels},
      {9, "details", kDetails},
      {10, "recheck aiff", kRecheckAiff},
      {11, "details bwdate", kDetailsBwdate},
      {12, "block hash", kBlockHash},
  };
  return list;
}

std::vector<std::uint8_t> migration_checksum(std::string_view sql) {
  // The buffer must have its full 48 bytes before the call, since EVP_Digest isn't told its size.
  std::vector<std::uint8_t> out(48);
  unsigned int len = 0;
  EVP_Digest(sql.data(), sql.size(), out.data(), &len, EVP_sha384(), nullptr);
  out.resize(len);
  return out;
}

void check_applied_migrations(Connection& conn) {
  // read_applied is called for its exceptions alone. Without the table its queries would fail, so
  // a file that lacks the table has to be sorted out first.
  if (table_exists(conn)) read_applied(conn);
}

void run_migrations(Connection& conn) {
  Applied applied;
  try {
    conn.exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS {} (\n"
        "    version BIGINT PRIMARY KEY,\n"
        "    description TEXT NOT NULL,\n"
        "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
        "    success BOOLEAN NOT NULL,\n"
        "    checksum BLOB NOT NULL,\n"
        "    execution_time BIGINT NOT NULL\n"
        ")",
        kMigrationTable));
    applied = read_applied(conn);
  } catch (const SqliteError& e) {
    throw StoreError(e.what());
  }
  for (const auto& m : builtin_migrations()) {
    if (applied.checksums.count(m.version)) continue;
    auto start = std::chrono::steady_clock::now();
    try {
      // The SQL and its record are committed together, so a migration is never stored without its
      // record or the other way round.
      Transaction tx(conn);
      conn.exec(m.sql);
      Statement ins = conn.prepare(fmt::format(
          "INSERT INTO {} (version, description, success, checksum, execution_time) "
          "VALUES (?1, ?2, TRUE, ?3, -1)",
          kMigrationTable));
      // The record is written with an execution time of -1, which stays until the UPDATE after the
      // commit.
      ins.bind(1, m.version).bind(2, m.description).bind_blob(3, migration_checksum(m.sql));
      ins.run();
      tx.commit();
    } catch (const SqliteError& e) {
      throw StoreError(fmt::format("while executing migration {}: {}", m.version, e.what()));
    }
    // Taken after the commit, so the measured time includes it.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    // A failure here still ends the run, but the migration is already committed with success TRUE,
    // so the next run skips it and goes on with the following one.
    try {
      Statement up = conn.prepare(
          fmt::format("UPDATE {} SET execution_time = ?1 WHERE version = ?2", kMigrationTable));
      up.bind(1, static_cast<std::int64_t>(ns)).bind(2, m.version).run();
    } catch (const SqliteError& e) {
      throw StoreError(e.what());
    }
  }
}

std::int64_t schema_version(Connection& conn) {
  // The bookkeeping table must exist, or the query fails. MAX over no matching rows is NULL, which
  // gives 0.
  auto v = conn.query_int(
      fmt::format("SELECT MAX(version) FROM {} WHERE success = 1", kMigrationTable));
  return v.value_or(0);
}

}  // namespace orvane::store
