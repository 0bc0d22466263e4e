#include "store/moved_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "store/path_key.h"
#include "store/saved_rows.h"
#include "store/sqlite.h"

namespace orvane::store {

std::uint64_t follow_moved_files(Pool& pool, const std::vector<store::FileSignature>& found,
                                 const MovedFilesProgress& progress) {
  const std::uint64_t total = found.size();
  const std::string source = saved_files_source(pool);
  std::vector<const store::FileSignature*> unsaved;
  {
    auto conn = pool.acquire();
    std::size_t chunk = 0;
    for (std::size_t b = 0; b < found.size(); b += kPathsPerStatement, ++chunk) {
      if (chunk % 20 == 0 && progress) progress(b, total);
      const std::size_t e = std::min(found.size(), b + kPathsPerStatement);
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

  NewFileMap new_files;
  for (const auto* f : unsaved) {
    new_files[{f->size, f->mtime_ns}].emplace_back(f->key, store::key_file_name(f->key));
  }
  std::vector<SavedEntry> candidates;
  {
    auto conn = pool.acquire();
    Statement page =
        conn->prepare(fmt::format("SELECT path, size, mtime_ns FROM {} WHERE path > ? ORDER BY path LIMIT 50000", source));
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
  const std::vector<MovedFile> moves = match_moved_files(candidates, new_files);

  auto conn = pool.acquire();
  Transaction tx(*conn);
  Statement copy_files = conn->prepare(
      "INSERT OR REPLACE INTO files (path, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash)\n"
      "             SELECT ?, size, mtime_ns, dual_mono, fingerprint, fingerprint_version, audio_hash FROM files WHERE "
      "path = ?");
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
    for (Statement* st : {&copy_files, &copy_levels, &copy_details}) {
      st->reset();
      st->bind(1, m.new_path).bind(2, m.old_path).run();
    }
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
