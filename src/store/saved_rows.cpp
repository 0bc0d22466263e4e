/*
 * Holds the SQL and the batch work for rows saved under path keys: writing results, loading
 * levels, deleting paths and pairing vanished files with new ones. Long key lists are cut into
 * batches of at most `kPathsPerStatement`, each bound to one IN list. Rows count as current only
 * when both size and modification time agree with the file. The pairing itself writes nothing; it
 * returns old and new keys for the caller to act on.
 */
#include "store/saved_rows.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <set>

#include "store/path_key.h"
#include "platform/volumes.h"

namespace orvane::store {

namespace {
constexpr const char* kSameSignature = "files.size = excluded.size AND files.mtime_ns = excluded.mtime_ns";

template <class F>
void for_each_batch(std::size_t count, F&& f) {
  // A count of zero runs no batch, so an empty IN list is never built.
  for (std::size_t begin = 0; begin < count; begin += kPathsPerStatement)
    f(begin, std::min(count, begin + kPathsPerStatement));
}
}  // namespace

std::string sql_placeholder_list(std::size_t n) {
  std::string s;
  // Three characters a mark are enough: n = 3 gives "?, ?, ?", 7 characters of the 9 reserved.
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s;
}

const std::string& dual_mono_upsert_sql() {
  // Within the update, `files` means the row before the change and `excluded` the row offered,
  // even though size and time are assigned in the same statement. A CASE without ELSE gives NULL,
  // so a saved size 100 and time 5 met by size 100 and time 6 clears the fingerprint, its version
  // and the hash. With an equal signature all three stay and only dual_mono changes.
  static const std::string sql = fmt::format(
      "INSERT INTO files (path, size, mtime_ns, dual_mono) VALUES (?, ?, ?, ?)\n"
      "             ON CONFLICT (path) DO UPDATE SET\n"
      "                 fingerprint = CASE WHEN {0} THEN files.fingerprint END,\n"
      "                 fingerprint_version = CASE WHEN {0} THEN files.fingerprint_version END,\n"
      "                 audio_hash = CASE WHEN {0} THEN files.audio_hash END,\n"
      "                 size = excluded.size, mtime_ns = excluded.mtime_ns,\n"
      "                 dual_mono = excluded.dual_mono",
      kSameSignature);
  return sql;
}

const std::string& details_upsert_sql() {
  // REPLACE removes the old row and inserts a new one, so nothing of the older details survives,
  // unlike the upsert above, which keeps columns.
  static const std::string sql =
      "INSERT OR REPLACE INTO details (path, size, mtime_ns, duration, channels, bitdepth, samplerate, "
      "description, bwdate)\n"
      "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

void save_dual_mono_results(Pool& pool, const std::vector<DualMonoRow>& rows) {
  if (rows.empty()) return;
  auto conn = pool.acquire();
  Transaction tx(*conn);
  Statement st = conn->prepare(dual_mono_upsert_sql());
  for (const auto& r : rows) {
    st.reset();
    st.bind(1, r.key).bind(2, r.size).bind(3, r.mtime_ns).bind(4, static_cast<int>(r.dual_mono)).run();
  }
  tx.commit();
}

void save_file_details(Pool& pool, const std::vector<DetailsRow>& rows) {
  if (rows.empty()) return;
  auto conn = pool.acquire();
  Transaction tx(*conn);
  Statement st = conn->prepare(details_upsert_sql());
  for (const auto& r : rows) {
    st.reset();
    st.bind(1, r.key).bind(2, r.size).bind(3, r.mtime_ns);
    if (r.header) {
      st.bind(4, r.header->duration)
          .bind(5, static_cast<std::int64_t>(r.header->channels))
          .bind(6, static_cast<std::int64_t>(r.header->bitdepth))
          .bind(7, static_cast<std::int64_t>(r.header->samplerate))
          .bind(8, r.header->description)
          .bind(9, r.header->bwdate);
    }  // else the six stay NULL
    st.run();
  }
  tx.commit();
}

std::unordered_map<std::string, std::vector<std::uint8_t>> load_saved_levels(
    Pool& pool, const std::vector<store::FileSignature>& signatures) {
  std::unordered_map<std::string, std::vector<std::uint8_t>> out;
  if (signatures.empty()) return out;
  auto conn = pool.acquire();
  // Declared after the connection and so finalized before the connection goes back to the pool.
  // Two and a half batches prepare it once, run it twice and prepare one shorter statement for the
  // rest.
  Statement full;  // reused for every batch of the full size
  for_each_batch(signatures.size(), [&](std::size_t b, std::size_t e) {
    const std::size_t n = e - b;
    std::string sql = fmt::format("SELECT path, size, mtime_ns, data FROM levels WHERE path IN ({})",
                                  sql_placeholder_list(n));
    Statement partial;
    Statement* st;
    if (n == kPathsPerStatement) {
      if (!full.raw()) full = conn->prepare(sql);
      st = &full;
    } else {
      partial = conn->prepare(sql);
      st = &partial;
    }
    st->reset();
    // The views point into `signatures`, and the map lives for one batch. When a batch repeats a
    // key, the last signature wins.
    std::unordered_map<std::string_view, std::pair<std::int64_t, std::int64_t>> wanted;
    wanted.reserve(n);
    for (std::size_t i = b; i < e; ++i) {
      st->bind(static_cast<int>(i - b + 1), signatures[i].key);
      wanted[signatures[i].key] = {static_cast<std::int64_t>(signatures[i].size), signatures[i].mtime_ns};
    }
    while (st->step()) {
      std::string key = st->text(0);
      auto it = wanted.find(key);
      // Levels saved for another size or time are left out, so to the caller they look like levels
      // never saved.
      if (it == wanted.end() || it->second.first != st->int64(1) || it->second.second != st->int64(2)) continue;
      out[std::move(key)] = st->blob(3);
    }
  });
  return out;
}

// Starts no transaction, so a caller that wants the three tables changed together has to hold one,
// as `forget_saved_paths` does.
std::uint64_t forget_saved_paths_on(Connection& conn, const std::vector<std::string>& paths) {
  std::uint64_t removed = 0;
  for_each_batch(paths.size(), [&](std::size_t b, std::size_t e) {
    const std::string list = sql_placeholder_list(e - b);
    for (const char* table : {"files", "levels", "details"}) {
      // A table name can't be a bound parameter; the names come from the fixed list above, while
      // the paths are bound.
      Statement st = conn.prepare(fmt::format("DELETE FROM {} WHERE path IN ({})", table, list));
      for (std::size_t i = b; i < e; ++i) st.bind(static_cast<int>(i - b + 1), paths[i]);
      st.run();
      // Only rows of `files` are counted. A path with just a details row is deleted but adds
      // nothing to the result, and a repeated path counts once.
      if (std::string_view(table) == "files") removed += static_cast<std::uint64_t>(conn.changes());
    }
  });
  return removed;
}

std::uint64_t forget_saved_paths(Pool& pool, const std::vector<std::string>& paths) {
  auto conn = pool.acquire();
  Transaction tx(*conn);
  std::uint64_t removed = forget_saved_paths_on(*conn, paths);
  tx.commit();
  return removed;
}

bool path_missing(const fs::path& path) {
  struct stat st {};
  // Any failure of stat counts as missing, including a link whose target is gone.
  return ::stat(path.c_str(), &st) != 0;
}

bool saved_index_exists(Pool& pool) {
  try {
    auto conn = pool.acquire();
    Statement st = conn->prepare("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?");
    st.bind(1, "files_saved");
    return st.step() && st.int64(0) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string saved_files_source(Pool& pool) {
  // SQLite refuses to prepare a statement whose INDEXED BY names an index that doesn't exist, so
  // the plain table name is used when the index isn't found or the lookup fails.
  return saved_index_exists(pool) ? fmt::format("files INDEXED BY {}", "files_saved") : "files";
}

std::vector<MovedFile> match_moved_files(const std::vector<SavedEntry>& saved, const NewFileMap& new_files,
                                         const SameFileCheck& same_file) {
  std::vector<MovedFile> out;
  // Each new key is given to one saved entry at most, so the order of `saved` decides between
  // equal candidates.
  std::set<std::string> claimed;
  for (const auto& entry : saved) {
    // The key is NFC; the file on disk may be spelled otherwise.
    if (store::real_path_of_key(entry.key)) continue;
    const std::optional<std::string> name = store::key_file_name(entry.key);
    const bool old_online = !platform::volume_offline(entry.key);
    // Size and time select the candidates first; the file name and the optional `same_file` check
    // then narrow them.
    auto it = new_files.find({entry.size, entry.mtime_ns});
    if (it == new_files.end()) continue;
    // The loop goes on after a match, so one saved entry can serve several copies: a vanished
    // "/a/k.wav" with new "/b/k.wav" and "/c/k.wav" of the same size and time gives two results
    // with the same old key. A second vanished "/d/k.wav" with that signature then finds both
    // claimed and gives none.
    for (const auto& [new_key, new_name] : it->second) {
      if (!name || !new_name || *name != *new_name) continue;
      if (claimed.count(new_key)) continue;
      if (same_file && !same_file(entry.key, new_key)) continue;
      claimed.insert(new_key);
      out.push_back({entry.key, new_key, old_online});
    }
  }
  return out;
}

}  // namespace orvane::store
