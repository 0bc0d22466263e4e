/*
 * Saves analysis results for audio files in SQLite and reads them back for files that have not
 * changed since. A result belongs to a path together with the size and modification time it was
 * computed from, and the lookups skip rows where these differ from the caller's signature. The
 * writers here share one helper that saves a batch in a single transaction. Fingerprints and
 * levels are upserted, while audio and block hashes only update an existing files row, so in a
 * mixed batch the fingerprints go first.
 */
#include "store/audio_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "core/log.h"
#include "store/sqlite.h"

namespace orvane::store {

namespace {

// Calls f with half-open index ranges. If the limit were 500, a count of 1200 would give 0 to 500,
// 500 to 1000 and 1000 to 1200; a count of 0 gives no call.
template <class F>
void for_each_group(std::size_t count, F&& f) {
  for (std::size_t begin = 0; begin < count; begin += kPathsPerStatement)
    f(begin, std::min(count, begin + kPathsPerStatement));
}

// Prepares the statement once and runs it for each row. The commit is reached only when all rows
// went through, since an exception from bind or run leaves before it. An empty batch returns
// without taking a connection.
template <class Row, class Bind>
void save_rows(Pool& pool, const std::vector<Row>& rows, const std::string& sql, Bind&& bind) {
  if (rows.empty()) return;
  auto conn = pool.acquire();
  Transaction tx(*conn);
  Statement st = conn->prepare(sql);
  for (const Row& r : rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    st.reset();
    bind(st, r);
    st.run();
  }
  tx.commit();
}

// Runs a lookup over the signatures in statements of at most
// kPathsPerStatement paths: `sql(placeholders)` selects path, size and
// mtime_ns first and takes the version as its first parameter. Calls
// `on_row(key, signature, statement)` for each row of a file whose size and
// time still match its signature.
template <class Sql, class OnRow>
void for_each_unchanged_row(Pool& pool, const std::vector<store::FileSignature>& signatures, std::int64_t version,
                            Sql&& sql, OnRow&& on_row) {
  if (signatures.empty()) return;
  auto conn = pool.acquire();
  for_each_group(signatures.size(), [&](std::size_t b, std::size_t e) {
    // Prepared anew for each group because the last one may hold fewer paths and so need fewer
    // placeholders.
    Statement st = conn->prepare(sql(sql_placeholder_list(e - b)));
    st.bind(1, version);
    // The keys are views into the signatures' own text, so the signatures must outlive this map.
    // If a path occurs twice in a group, the later signature wins.
    std::unordered_map<std::string_view, const store::FileSignature*> wanted;
    for (std::size_t i = b; i < e; ++i) {
      // Parameter 1 is the version, so paths start at 2: in a group beginning at 500, signature
      // 503 binds to parameter 5.
      st.bind(static_cast<int>(i - b + 2), signatures[i].key);
      wanted[signatures[i].key] = &signatures[i];
    }
    while (st.step()) {
      std::string key = st.text(0);
      const auto it = wanted.find(key);
      if (it == wanted.end()) continue;
      const auto& sig = *it->second;
      // A file that changed since it was saved is passed over, so to the caller it looks the same
      // as one never saved.
      if (st.int64(1) != static_cast<std::int64_t>(sig.size) || st.int64(2) != sig.mtime_ns) continue;
      on_row(std::move(key), sig, st);
    }
  });
}

}  // namespace

// On conflict the CASE compares the stored size and time with the new ones before they are
// overwritten, because SQLite evaluates the right-hand sides against the old row. With size 100
// and an equal time on both sides, dual_mono and audio_hash survive; if the new size is 120, the
// CASE has no ELSE and both become NULL.
const std::string& fingerprint_upsert_sql() {
  static const std::string sql = [] {
    const std::string same = "files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns";
    return fmt::format(
        "INSERT INTO files (path, size, mtime_ns, fingerprint, fingerprint_version)\n"
        "         VALUES (?, ?, ?, ?, ?)\n"
        "         ON CONFLICT (path) DO UPDATE SET\n"
        "             dual_mono = CASE WHEN {0} THEN files.dual_mono END,\n"
        "             audio_hash = CASE WHEN {0} THEN files.audio_hash END,\n"
        "             size = excluded.size, mtime_ns = excluded.mtime_ns,\n"
        "             fingerprint = excluded.fingerprint, fingerprint_version = excluded.fingerprint_version",
        same);
  }();
  return sql;
}

// Replaces size, time and data together, so an outline stays paired with the file state it came
// from.
const std::string& level_upsert_sql() {
  static const std::string sql =
      "INSERT INTO levels (path, size, mtime_ns, data) VALUES (?, ?, ?, ?)\n"
      "             ON CONFLICT (path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns, data = "
      "excluded.data";
  return sql;
}

// All rows get the same version. The lookups compare it with the version they are given, so a
// fingerprint saved under another one is not taken as current.
void save_fingerprint_rows(Pool& pool, const std::vector<FingerprintRow>& rows, std::int64_t version) {
  static const std::vector<std::uint8_t> none;
  save_rows(pool, rows, fingerprint_upsert_sql(), [&](Statement& st, const FingerprintRow& r) {
    st.bind(1, r.key).bind(2, r.size).bind(3, r.mtime_ns);
    // No fingerprint is saved as an empty blob: analysed, nothing usable.
    st.bind_blob(4, r.fingerprint ? std::span<const std::uint8_t>(*r.fingerprint) : std::span<const std::uint8_t>(none));
    st.bind(5, version);
  });
}

// The WHERE clause ties the hash to the file state it was computed from: a result for size 100
// leaves a row that now records 120 alone. Matching no row is not an error in SQLite, so a hash
// without a files row is dropped silently.
void save_audio_hash_rows(Pool& pool, const std::vector<AudioHashRow>& rows) {
  static const std::string sql = "UPDATE files SET audio_hash = ? WHERE path = ? AND size = ? AND mtime_ns = ?";
  save_rows(pool, rows, sql, [](Statement& st, const AudioHashRow& r) {
    st.bind_blob(1, r.hash).bind(2, r.key).bind(3, r.size).bind(4, r.mtime_ns);
  });
}

void save_level_rows(Pool& pool, const std::vector<LevelsRow>& rows) {
  save_rows(pool, rows, level_upsert_sql(), [](Statement& st, const LevelsRow& r) {
    st.bind(1, r.key).bind(2, r.size).bind(3, r.mtime_ns).bind_blob(4, r.data);
  });
}

// Follows the same rule as the audio hashes: it updates a matching row and never inserts one.
void save_block_hash_rows(Pool& pool, const std::vector<BlockHashRow>& rows) {
  static const std::string sql = "UPDATE files SET block_hash = ? WHERE path = ? AND size = ? AND mtime_ns = ?";
  save_rows(pool, rows, sql, [](Statement& st, const BlockHashRow& r) {
    st.bind_blob(1, r.hash).bind(2, r.key).bind(3, r.size).bind(4, r.mtime_ns);
  });
}

// Without a pool the batch is discarded. Each kind of result is saved in its own attempt, so a
// failure is logged and the remaining kinds are still tried.
void save_audio_hashes_and_levels(PendingSaves batch, Pool* pool, std::int64_t version) {
  if (!pool) return;
  const auto attempt = [](const char* what, auto&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      core::log::warn("orvan_lib::audio::content", "Could not save {}: {}", what, e.what());
    }
  };
  // Must stay ahead of the hash updates: the upsert creates the row they need, and for a changed
  // file it would clear an audio hash written before it.
  if (!batch.fingerprints.empty())
    attempt("fingerprints", [&] { save_fingerprint_rows(*pool, batch.fingerprints, version); });
  if (!batch.dual_mono.empty())
    attempt("dual mono results", [&] { save_dual_mono_results(*pool, batch.dual_mono); });
  if (!batch.audio_hashes.empty())
    attempt("audio checksums", [&] { save_audio_hash_rows(*pool, batch.audio_hashes); });
  if (!batch.levels.empty()) attempt("level outlines", [&] { save_level_rows(*pool, batch.levels); });
  if (!batch.block_hashes.empty())
    attempt("block hashes", [&] { save_block_hash_rows(*pool, batch.block_hashes); });
}

// Tells what is already stored for each unchanged file. A path without a matching files row is
// absent from the result, even if levels has a row for it.
std::unordered_map<std::string, SavedLookupEntry> lookup_saved_entries(
    Pool& pool, const std::vector<store::FileSignature>& signatures, std::int64_t version) {
  std::unordered_map<std::string, SavedLookupEntry> out;
  if (signatures.empty()) return out;
  // SQLite fails to prepare a query whose INDEXED BY names a missing index, so the hint is added
  // only after checking.
  const std::string source = saved_index_exists(pool) ? "files AS f INDEXED BY files_saved" : "files AS f";
  const auto sql = [&](std::string_view placeholders) {
    // The version placeholder stands in the select list, ahead of the paths, which makes it
    // parameter 1. The LEFT JOIN keeps files without levels, with NULL in the last three columns.
    // The final column is true for empty data or a first byte of at least 3.
    return fmt::format(
        "SELECT f.path, f.size, f.mtime_ns, f.audio_hash, f.dual_mono IS NOT NULL, f.fingerprint_version = ?,\n"
        "                    l.size, l.mtime_ns, (length(l.data) = 0 OR substr(l.data, 1, 1) >= x'03')\n"
        "             FROM {} LEFT JOIN levels AS l ON l.path = f.path\n"
        "             WHERE f.path IN ({})",
        source, placeholders);
  };
  for_each_unchanged_row(pool, signatures, version, sql,
                         [&](std::string key, const store::FileSignature& sig, Statement& st) {
                           SavedLookupEntry entry;
                           entry.audio_hash = st.opt_blob(3);
                           entry.dual_mono_known = st.int64(4) != 0;
                           // Comparing a NULL version gives NULL, not 0, so it is tested first and
                           // counts as not current.
                           entry.fingerprint_current = !st.is_null(5) && st.int64(5) != 0;
                           // The levels row has its own size and time, which the shared check on
                           // files does not cover. If files records 120 like the signature but
                           // levels still records 100, the outline is stale.
                           entry.levels_fresh = !st.is_null(6) && !st.is_null(7) &&
                                                st.int64(6) == static_cast<std::int64_t>(sig.size) &&
                                                st.int64(7) == sig.mtime_ns;
                           entry.levels_usable = entry.levels_fresh && !st.is_null(8) && st.int64(8) != 0;
                           out[std::move(key)] = std::move(entry);
                         });
  return out;
}

// The result has three cases: a missing key means no fingerprint of this version for the unchanged
// file, a key with nullopt means it was analysed without a usable result, and otherwise the value
// is the fingerprint.
std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> lookup_saved_fingerprints(
    Pool& pool, const std::vector<store::FileSignature>& signatures, std::int64_t version) {
  std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> out;
  const auto sql = [](std::string_view placeholders) {
    return fmt::format(
        "SELECT path, size, mtime_ns, fingerprint FROM files\n"
        "             WHERE fingerprint IS NOT NULL AND fingerprint_version = ? AND path IN ({})",
        placeholders);
  };
  for_each_unchanged_row(pool, signatures, version, sql,
                         [&](std::string key, const store::FileSignature&, Statement& st) {
                           std::vector<std::uint8_t> blob = st.blob(3);
                           // Turns the empty blob written by save_fingerprint_rows back into
                           // nullopt.
                           if (blob.empty())
                             out[std::move(key)] = std::nullopt;
                           else
                             out[std::move(key)] = std::move(blob);
                         });
  return out;
}

}  // namespace orvane::store
