/*
 * Reads and writes header details in bulk, using size and modification time to tell whether a
 * saved row still fits its file. Reading yields three outcomes for a key: absent when there is no
 * matching row, an empty value when the file was saved as unreadable, or the details.
 */
#include "store/saved_details.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "store/sqlite.h"

namespace orvane::store {

namespace {
// Keeps a query below SQLite's default limit on bound parameters; 1200 files take three queries of
// 500, 500 and 200.
constexpr std::size_t kQueryChunk = 500;
}  // namespace

std::map<std::string, std::optional<audio::AudioDetails>> read_saved_details(
    Pool& pool, const std::vector<store::FileSignature>& files) {
  std::map<std::string, std::optional<audio::AudioDetails>> out;
  // The map holds views and pointers into `files`, which must stay unchanged during the call. For
  // a repeated key the first entry counts.
  std::unordered_map<std::string_view, const store::FileSignature*> by_key;
  for (const auto& f : files) by_key.emplace(f.key, &f);
  auto conn = pool.acquire();
  for (std::size_t start = 0; start < files.size(); start += kQueryChunk) {
    const std::size_t end = std::min(files.size(), start + kQueryChunk);
    std::string marks;
    for (std::size_t i = start; i < end; ++i) marks += i == start ? "?" : ", ?";
    auto st = conn->prepare(fmt::format(
        "SELECT path, size, mtime_ns, duration, channels, bitdepth, samplerate, description, bwdate FROM details "
        "WHERE path IN ({})",
        marks));
    for (std::size_t i = start; i < end; ++i) st.bind(static_cast<int>(i - start + 1), files[i].key);
    while (st.step()) {
      const std::string path = st.text(0);
      auto it = by_key.find(path);
      if (it == by_key.end()) continue;
      // A row with another size or time describes older content; it is skipped, not deleted.
      if (static_cast<std::uint64_t>(st.int64(1)) != it->second->size || st.int64(2) != it->second->mtime_ns)
        continue;
      // A NULL duration marks the file as unreadable. Other columns may be NULL in a readable row
      // and become 0 or empty text.
      if (st.is_null(3)) {
        out[path] = std::nullopt;
        continue;
      }
      audio::AudioDetails d;
      d.duration = st.text(3);
      d.channels = static_cast<std::uint16_t>(st.opt_int64(4).value_or(0));
      d.bits_per_sample = static_cast<std::uint16_t>(st.opt_int64(5).value_or(0));
      d.sample_rate = static_cast<std::uint32_t>(st.opt_int64(6).value_or(0));
      d.description = st.opt_text(7).value_or("");
      d.origination_date = st.opt_text(8).value_or("");
      out[path] = std::move(d);
    }
  }
  return out;
}

void save_file_details(Pool& pool, const std::vector<FileDetails>& rows) {
  auto conn = pool.acquire();
  // Locals are destroyed in reverse order, so the statement and the transaction end before the
  // connection returns to the pool.
  Transaction tx(*conn);
  auto st = conn->prepare(
      "INSERT OR REPLACE INTO details (path, size, mtime_ns, duration, channels, bitdepth, samplerate, description, "
      "bwdate) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& r : rows) {
    st.reset();
    st.bind(1, r.file.key).bind(2, r.file.size).bind(3, static_cast<std::int64_t>(r.file.mtime_ns));
    if (r.details) {
      st.bind(4, r.details->duration)
          .bind(5, static_cast<std::int64_t>(r.details->channels))
          .bind(6, static_cast<std::int64_t>(r.details->bits_per_sample))
          .bind(7, static_cast<std::int64_t>(r.details->sample_rate))
          .bind(8, r.details->description)
          .bind(9, r.details->origination_date);
    } else {
      // The statement is reused, so the six columns are set to NULL explicitly and can't keep
      // values of the row before.
      for (int i = 4; i <= 9; ++i) st.bind_null(i);
    }
    st.run();
  }
  tx.commit();
}

}  // namespace orvane::store
