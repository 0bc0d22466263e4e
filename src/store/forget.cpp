/*
 * Removes saved rows whose files are gone, in two stages. orvan_forget_missing walks the saved
 * paths page by page, tests each on disk, deletes the missing ones and only counts those on
 * disconnected drives. orvan_finish_forget takes the roots of such drives, deletes all rows below
 * them by path prefix and compacts the database.
 */
#include "store/forget.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <map>
#include <optional>

#include "store/path_key.h"
#include "core/log.h"
#include "platform/volumes.h"
#include "store/orvan_state.h"
#include "store/saved_rows.h"
#include "store/store_error.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr const char* kTarget = "orvan_lib::commands";
constexpr const char* kUnavailable = "Saved audio data is not available";

enum class Presence { Present, Missing, Offline };

struct Tested {
  Presence presence = Presence::Present;
  std::string root;
};

Tested test_path(const std::string& key) {
  // Whether a file exists is asked of its name on disk, not of the key.
  if (store::real_path_of_key(key)) return {};
  if (platform::volume_offline(key)) return {Presence::Offline, platform::volume_root(key).value_or("")};
  return {Presence::Missing, {}};
}

// Uses the last path component, so /Volumes/Disk shows as Disk. A root without one, such as "/",
// or with a name that isn't valid text falls back to the display form of the whole root.
std::string root_name(const std::string& root) {
  std::string last = fs::path(root).filename().native();
  if (!last.empty() && store::lossy_utf8(last) == last) return last;
  return store::display_text(root);
}

struct PathOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    // Roots compare component by component; for one prefix that is the
    // byte order of the drive names.
    return fs::path(a) < fs::path(b);
  }
};
}  // namespace

nlohmann::ordered_json ForgetMissingResult::to_json() const {
  nlohmann::ordered_json j;
  j["removed"] = removed;
  // Set as an array up front, so a result without offline drives still carries an empty list.
  j["offline"] = nlohmann::ordered_json::array();
  for (const auto& r : offline) {
    nlohmann::ordered_json o;
    o["root"] = r.root;
    o["name"] = r.name;
    o["count"] = r.count;
    j["offline"].push_back(o);
  }
  return j;
}

ForgetMissingResult orvan_forget_missing(const core::AppHandle& app, std::int64_t page_size) {
  auto pool = orvan_pool(app);
  if (!pool) throw StoreError(kUnavailable);
  ForgetMissingResult result;
  std::map<std::string, std::uint64_t, PathOrder> drives;
  // Each page starts after the last path of the one before, not at a row offset, so deleting rows
  // between pages skips nothing. With a page size of 2, keys a, b, c come as a, b and then c, and
  // an empty page ends the loop.
  std::string cursor;
  for (;;) {
    std::vector<std::string> page;
    {
      auto conn = pool->acquire();
      Statement st = conn->prepare(
          "SELECT path FROM (SELECT path FROM files WHERE path > ?1 UNION SELECT path FROM details WHERE path > ?1)\n"
          "             ORDER BY path LIMIT ?2");
      st.bind(1, cursor).bind(2, page_size);
      while (st.step()) page.push_back(st.text(0));
    }
    if (page.empty()) break;
    cursor = page.back();
    std::vector<Tested> tested(page.size());
    // Each task writes only its own element, so no lock is needed; the counting waits until all
    // are done because the map is not made for parallel writes.
    tbb::parallel_for(std::size_t(0), page.size(), [&](std::size_t i) { tested[i] = test_path(page[i]); });
    std::vector<std::string> missing;
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (tested[i].presence == Presence::Missing) missing.push_back(page[i]);
      if (tested[i].presence == Presence::Offline) ++drives[tested[i].root];
    }
    if (!missing.empty()) result.removed += forget_saved_paths(*pool, missing);
  }
  for (const auto& [root, count] : drives)
    result.offline.push_back({store::display_text(root), root_name(root), count});
  core::log::info(kTarget, "Forget Missing Files: {} forgotten, {} drives not connected", result.removed,
            result.offline.size());
  return result;
}

std::uint64_t orvan_finish_forget(const core::AppHandle& app, const std::vector<std::string>& roots) {
  auto pool = orvan_pool(app);
  if (!pool) throw StoreError(kUnavailable);
  // A prefix of "/" (from "" or "/") would forget everything: only the
  // roots of drives that aren't connected are accepted.
  for (const auto& root : roots) {
    auto own_root = platform::volume_root(root);
    if (!own_root || !path_eq(*own_root, root) || !platform::volume_offline(root))
      throw StoreError(fmt::format("{} isn't a drive that is disconnected", store::display_text(root)));
  }
  std::uint64_t count = 0;
  for (const auto& root : roots) {
    // The closing slash keeps /Volumes/Disk from also matching /Volumes/Disk 2.
    std::string prefix = root.ends_with('/') ? root : root + "/";
    prefix = store::nfc_path_string(prefix);
    // substr counts characters, not bytes.
    std::int64_t chars = 0;
    // Counts every byte that doesn't continue a UTF-8 character: "/é/" has four bytes but gives 3.
    for (unsigned char c : prefix) chars += (c & 0xC0) != 0x80;
    for (const char* table : {"files", "levels", "details"}) {
      auto conn = pool->acquire();
      Statement st = conn->prepare(fmt::format("DELETE FROM {} WHERE substr(path, 1, ?) = ?", table));
      st.bind(1, chars).bind(2, prefix).run();
      // Only this table feeds the answer, so a file with rows in several tables counts once.
      if (std::string_view(table) == "files") count += static_cast<std::uint64_t>(conn->changes());
    }
  }
  auto start = std::chrono::steady_clock::now();
  {
    auto conn = pool->acquire();
    // VACUUM can't run inside a transaction. With a write-ahead log its result goes to the log
    // first, and the checkpoint then moves it into the main file and empties the log.
    conn->exec("VACUUM");
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  core::log::info(kTarget, "orvan.sqlite compacted in {:.1f} s",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return count;
}

}  // namespace orvane::store
