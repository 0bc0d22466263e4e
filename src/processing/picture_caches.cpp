/*
 * Hashes file paths and uses the hashes as keys to delete the drawn pictures of those files from
 * Soundminer's cache databases. The deletion is done as well as it can be: a cache or table that
 * is absent, busy or unreadable is skipped, with failures going only to the log, and the others
 * are still handled. The outer function finds the cache folder beside the databases folder and
 * leaves the work to the inner one, which takes the folder as an argument.
 */
#include "processing/picture_caches.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <array>

#include "core/log.h"
#include "database/databases_folder.h"

namespace orvane::processing {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "orvan_lib::soundminer_cache";
// Keeps each statement below the 999 bound parameters that some SQLite builds allow.
constexpr std::size_t kKeysPerStatement = 500;

struct CacheFile {
  const char* name;
  // A null entry marks an unused slot, for a cache with a single table.
  std::array<const char*, 2> tables;
};
constexpr std::array<CacheFile, 3> kCaches{{
    {"waveforms.sqlite", {"overviews", nullptr}},
    {"xray.sqlite", {"xrays", "mel_overview"}},
    {"spectral.sqlite", {"spectrum", "ultra"}},
}};

}  // namespace

// SHA-1 of the path's bytes as lowercase hex, high half first: byte 0xA3 becomes "a3", and 20
// bytes give 40 characters. The bytes are taken as they stand, so a different letter case or slash
// gives another key.
std::string path_hash(std::string_view path) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(path.data(), path.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::uint64_t forget_cached_pictures_in(const fs::path& caches, const std::vector<std::string>& paths) {
  if (paths.empty()) return 0;
  std::error_code ec;
  // With an error code passed in, a missing or unreadable folder answers false instead of
  // throwing.
  if (!fs::is_directory(caches, ec)) return 0;
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& p : paths) keys.push_back(path_hash(p));

  std::uint64_t total = 0;
  for (const auto& cache : kCaches) {
    const fs::path file = caches / cache.name;
    if (!fs::is_regular_file(file, ec)) continue;
    sqlite3* db = nullptr;
    // Without the create flag a file that vanishes after the check is an error, not a new empty
    // database.
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
      core::log::warn(kTarget, "Soundminer cache {}: {}", file.string(), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
      // SQLite can hand out a handle even when opening fails, and it has to be closed too; closing
      // null does nothing.
      sqlite3_close(db);
      continue;
    }
    // Waits up to two seconds for a lock held by another program before a statement fails as busy.
    sqlite3_busy_timeout(db, 2000);
    for (const char* table : cache.tables) {
      if (!table) continue;
      // Works in batches: 1200 keys give statements with 500, 500 and 200 placeholders. Each
      // commits by itself, so a failed batch does not undo the earlier ones.
      for (std::size_t start = 0; start < keys.size(); start += kKeysPerStatement) {
        const std::size_t n = std::min(kKeysPerStatement, keys.size() - start);
        std::string sql = fmt::format("DELETE FROM \"{}\" WHERE filepathhash IN (", table);
        for (std::size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
        sql += ")";
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        if (rc == SQLITE_OK) {
          // SQLITE_STATIC makes SQLite use the key's memory without copying it, so keys must stay
          // unchanged until the statement is finalized.
          for (std::size_t i = 0; i < n; ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), keys[start + i].data(),
                              static_cast<int>(keys[start + i].size()), SQLITE_STATIC);
          rc = sqlite3_step(st);
        }
        // rc comes from the prepare if that failed, for instance on a missing table, and otherwise
        // from the step, so both failures reach the same log line.
        if (rc == SQLITE_DONE) {
          total += static_cast<std::uint64_t>(sqlite3_changes(db));
        } else {
          core::log::debug(kTarget, "Soundminer cache {} {}: {}", cache.name, table, sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
      }
    }
    sqlite3_close(db);
  }
  core::log::info(kTarget, "Soundminer caches: forgot {} drawn pictures of {} changed files", total, paths.size());
  return total;
}

void forget_soundminer_cached_pictures(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto databases = database::find_soundminer_databases_folder();
  if (!databases || !databases->has_parent_path()) return;
  // The cache folder is a sibling: "/x/Databases" leads to "/x/Caches". The count is dropped, as
  // the inner function has logged it.
  forget_cached_pictures_in(databases->parent_path() / "Caches", paths);
}

}  // namespace orvane::processing
