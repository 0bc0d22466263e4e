/*
 * Carries saved analysis over to files that turn up under a new path. follow_moved_files first
 * picks the found files that have no saved row, then scans the saved rows for the same size and
 * time, lets match_moved_files pair them with SameContent as the content test, and finally copies
 * the rows of each pair to the new key in a single transaction. Each stage takes its own pooled
 * connection and gives it back before the next stage asks for one.
 */
#include "store/moved_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "store/block_hash.h"
#include "store/path_key.h"
#include "store/saved_rows.h"
#include "store/sqlite.h"

namespace orvane::store {

namespace {

// Tells whether a new file is the file a saved row was made from: the block
// hash saved with the row must equal the new file's. A row saved without one
// (before block hashes were kept, or by a writer that does not read the
// file) vouches for no file, so the new file is read again, as is one whose
// hash differs (another sound of the same size, time and name).
class SameContent {
 public:
  explicit SameContent(Pool& pool)
      : conn_(pool.acquire()), saved_(conn_->prepare("SELECT block_hash, size, mtime_ns FROM files WHERE path = ?")) {}

  bool operator()(const std::string& old_key, const std::string& new_key) {
    saved_.reset();
    saved_.bind(1, old_key);
    if (!saved_.step() || saved_.is_null(0)) return refuse();
    const std::vector<std::uint8_t> expected = saved_.blob(0);
    const auto size = static_cast<std::uint64_t>(saved_.int64(1));
    const std::int64_t mtime_ns = saved_.int64(2);
    // Hashing reads the file, so the result, even a failed one, is kept per new key for further
    // comparisons. The key leaves out size and time, which holds as long as a new file is compared
    // only with rows that share its own.
    auto it = found_.find(new_key);
    if (it == found_.end()) {
      // Keys are normalised paths, so the spelling on disk may differ; the key itself is used when
      // no real path is found.
      const auto file = store::real_path_of_key(new_key);
      it = found_.emplace(new_key, block_hash(file ? *file : fs::path(new_key), size, mtime_ns)).first;
    }
    // A new file whose hash could not be made is refused just like one whose hash differs.
    return (it->second && *it->second == expected) || refuse();
  }
  std::uint64_t refused() const { return refused_; }

 private:
  bool refuse() {
    ++refused_;
    return false;
  }
  // Must stay declared before saved_: members are destroyed in reverse order, so the statement
  // goes before its connection.
  PooledConnection conn_;
  Statement saved_;
  std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>> found_;
  std::uint64_t refused_ = 0;
};

}  // namespace

std::uint64_t follow_moved_files(Pool& pool, const std::vector<store::FileSignature>& found,
                                 const MovedFilesProgress& progress) {
  const std::uint64_t total = found.size();
  const std::string source = saved_files_source(pool);
  // Points into found, which the caller keeps alive for the whole call.
  std::vector<const store::FileSignature*> unsaved;
  {
    auto conn = pool.acquire();
    std::size_t chunk = 0;
    for (std::size_t b = 0; b < found.size(); b += kPathsPerStatement, ++chunk) {
      // Reports on chunks 0, 20, 40 and so on, not on each one.
      if (chunk % 20 == 0 && progress) progress(b, total);
      const std::size_t e = std::min(found.size(), b + kPathsPerStatement);
      // Prepared per chunk because the last one may hold fewer paths and needs a shorter
      // placeholder list.
      Statement st =
          conn->prepare(fmt::format("SELECT path FROM {} WHERE path IN ({})", source, sql_placeholder_list(e - b)));
      for (std::size_t i = b; i < e; ++i) st.bind(static_cast<int>(i - b + 1), found[i].key);
      std::unordered_set<std::string> known;
      while (st.step()) known.insert(st.text(0));
      for (std::size_t i = b; i < e; ++i)
        if (!known.contains(found[i].key)) unsaved.push_back(&found[i]);
    }
  }
  if (progress) progress(total, total);
  if (unsaved.empty()) return 0;

  // Groups new files by size and time; two files that share both end up in one list and are told
  // apart later by name and content.
  NewFileMap new_files;
  for (const auto* f : unsaved) {
    new_files[{f->size, f->mtime_ns}].emplace_back(f->key, store::key_file_name(f->key));
  }
  std::vector<SavedEntry> candidates;
  {
    auto conn = pool.acquire();
    // Pages by the last path seen instead of an offset, so each page starts straight from the
    // primary key order. With 120000 rows the pages hold 50000, 50000 and 20000, and a fourth,
    // empty one ends the loop.
    Statement page =
        conn->prepare(fmt::format("SELECT path, size, mtime_ns FROM {} WHERE path > ? ORDER BY path LIMIT 50000", source));
    // The empty string sorts before every other path, so the first page starts at the beginning.
    std::string cursor;
    while (true) {
      page.reset();
      page.bind(1, cursor);
      bool any = false;
      while (page.step()) {
        any = true;
        cursor = page.text(0);
        const std::pair<std::uint64_t, std::int64_t> sig{static_cast<std::uint64_t>(page.int64(1)), page.int64(2)};
        if (new_files.contains(sig)) candidates.push_back({cursor, sig.first, sig.second});
      }
      if (!any) break;
    }
  }
  std::vector<MovedFile> moves;
  {
    SameContent same(pool);
    // Passed by reference so that the refusals are counted in this object, not in a copy, and can
    // be read afterwards.
    moves = match_moved_files(candidates, new_files, std::ref(same));
    if (same.refused() > 0)
      core::log::info("orvan_lib::audio::content",
                "orvan.sqlite: {} saved files that are gone have the size, time and name of a file found now, but "
                "not its content as far as is known; their data is not reused for it",
                same.refused());
  }

  auto conn = pool.acquire();
  Transaction tx(*conn);
  // The copied row keeps the old size and time, which equal those of the new file. Where the old
  // path has no row in a table, the SELECT is empty and nothing is inserted or replaced there.
  Statement copy_files = conn->prepare(
      "INSERT OR REPLACE INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash, "
      "block_hash)\n"
      "             SELECT ?, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash, block_hash FROM "
      "files WHERE path = ?");
  Statement copy_levels = conn->prepare(
      "INSERT OR REPLACE INTO levels (path, size, mtime_ns, data) SELECT ?, size, mtime_ns, data FROM levels WHERE "
      "path = ?");
  Statement copy_details = conn->prepare(
      "INSERT OR REPLACE INTO details (path, size, mtime_ns, duration, channels, bitdepth, samplerate, description, "
      "bwdate) SELECT ?, size, mtime_ns, duration, channels, bitdepth, samplerate, description, bwdate FROM details "
      "WHERE path = ?");
  Statement forget_files = conn->prepare("DELETE FROM files WHERE path = ?");
  Statement forget_levels = conn->prepare("DELETE FROM levels WHERE path = ?");
  Statement forget_details = conn->prepare("DELETE FROM details WHERE path = ?");
  for (const MovedFile& m : moves) {
    // Copying has to come before the deletes below, since it reads the rows under the old path.
    for (Statement* st : {&copy_files, &copy_levels, &copy_details}) {
      st->reset();
      st->bind(1, m.new_path).bind(2, m.old_path).run();
    }
    // When the old path isn't marked online its rows are kept, so the data is then saved under
    // both paths.
    if (!m.old_online) continue;
    for (Statement* st : {&forget_files, &forget_levels, &forget_details}) {
      st->reset();
      st->bind(1, m.old_path).run();
    }
  }
  tx.commit();
  return moves.size();
}

}  // namespace orvane::store
