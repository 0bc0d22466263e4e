/*
 * Takes the store out of use, picks one of three ways to bring in another file's rows, and reopens
 * the store whether that worked or failed with a standard exception. Two ways merge into the store
 * itself, from the file or from a temporary copy. The third builds a merged copy beside the store
 * and renames it over the old one. Copying and merging share one progress scale that ends at 1000.
 */
#include "store/import_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "store/path_key.h"
#include "core/log.h"
#include "store/import_merge.h"
#include "store/open_store.h"
#include "store/orvan_state.h"
#include "store/reopen.h"
#include "store/status.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr const char* kTarget = "orvan_lib::orvan_db";
constexpr std::uint64_t kDirectLimit = 1'000'000'000;

// An unknown amount of free space counts as no room. The margin is a twentieth: 2,000,000,000
// bytes need more than 2,100,000,000 free.
bool room_for(std::optional<std::uint64_t> free, std::uint64_t size) { return free && *free > size + size / 20; }

std::uint64_t count_files(const fs::path& db) {
  OpenOrvan open = open_orvan_at(db);
  std::uint64_t n = 0;
  {
    // The inner block gives the connection back before the pool is closed.
    auto conn = open.pool->acquire();
    n = static_cast<std::uint64_t>(conn->query_int("SELECT COUNT(*) FROM files").value_or(0));
    // Moves the log into the main file, because only that file is renamed into place; large_import
    // then checks that the log is empty.
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  open.pool->close();
  return n;
}

// A big imported file is about to become the store: it must be a store in
// every respect before it is opened with the store's settings.
void check_adoptable_before_opening(const fs::path& w) {
  Connection conn(w.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  harden_connection(conn);
  check_store_objects(conn, "main", /*strict=*/true);
  // A count gives a row even when nothing matches, so a missing table shows as 0.
  Statement st = conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'files'");
  if (!st.step() || st.int64(0) == 0) throw StoreError(kNotStoreText);
}

// Runs after the migrations, since only then can the tables be compared with a current store's.
void check_adoptable_after_migrating(const fs::path& w) {
  Connection conn(w.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  harden_connection(conn);
  check_store_tables_match(conn);
  // A sound database answers with the single row "ok"; otherwise the first row describes a
  // problem.
  Statement st = conn.prepare("PRAGMA quick_check");
  if (!st.step() || st.text(0) != "ok") throw StoreError(kNotStoreText, "its pages are damaged");
}

// Puts the merged copy in the store's place. The store's own log and index
// files are set aside, not deleted, until the rename has succeeded.
void replace_store_with(const fs::path& store, const fs::path& w) {
  // Both errors thrown in this function begin with the words orvan_import looks for when deciding
  // to keep the merged copy. Change them only together.
  if (non_empty_file(store.native() + "-wal"))
    throw StoreError("the merged saved audio data is at " + store::display_text(w),
                     "the saved audio data's write-ahead log could not be written into the file");
  std::vector<std::pair<std::string, std::string>> aside;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string from = store.native() + suffix;
    std::string to = from + ".replaced";
    // A side file that doesn't exist fails to rename and isn't listed, so only files really moved
    // are put back or deleted.
    if (::rename(from.c_str(), to.c_str()) == 0) aside.emplace_back(from, to);
  }
  if (::rename(w.c_str(), store.c_str()) != 0) {
    // Saved first, because the renames that undo the move can overwrite errno.
    int err = errno;
    for (const auto& [from, to] : aside) ::rename(to.c_str(), from.c_str());
    throw StoreError("the merged saved audio data is at " + store::display_text(w),
                     std::error_code(err, std::generic_category()).message());
  }
  for (const auto& [from, to] : aside) ::unlink(to.c_str());
  delete_side_files(w);
}

std::uint64_t large_import(const core::AppHandle& app, const fs::path& file, const fs::path& store, const fs::path& w) {
  CopyRequest req;
  req.kind = CopyKind::Import;
  req.lo = 0;
  req.hi = 850;
  req.cancel = &TRANSFER_CANCEL;
  copy_store_file(app, file, w, req);
  check_adoptable_before_opening(w);
  // Opening the copy migrates it, which the next check and the merge rely on.
  open_orvan_at(w).pool->close();
  check_adoptable_after_migrating(w);
  // The copy is the target here and the store the source, so `direction` is true to let the
  // store's rows still win.
  import_merge(app, w, store, TRANSFER_CANCEL, 850, 950, /*direction=*/true);
  // Counts all rows of the merged store, while the other ways report the rows read. It must come
  // before the log check, as it empties the log.
  std::uint64_t files = count_files(w);
  if (non_empty_file(w.native() + "-wal"))
    throw StoreError("the merged copy's write-ahead log could not be written into it");
  replace_store_with(store, w);
  return files;
}
}  // namespace

nlohmann::ordered_json ImportResult::to_json() const {
  nlohmann::ordered_json j;
  j["files"] = files;
  j["seconds"] = seconds;
  j["skipped"] = skipped;
  return j;
}

ImportStrategy choose_import_strategy(const StrategyFacts& f) {
  if (f.size < kDirectLimit) return ImportStrategy::Direct;
  // A 3 GB file and a 2 GB store give LargeImport on one volume without asking for free space;
  // across volumes the store's folder needs more than 3.15 GB.
  if (f.size > f.store_bytes)
    return f.same_volume_as_store || room_for(f.store_free, f.size) ? ImportStrategy::LargeImport
                                                                   : ImportStrategy::Direct;
  // Reached when the file is no larger than the store. A file already on the temporary folder's
  // volume is read directly, whatever the space.
  return !f.same_volume_as_temp && room_for(f.temp_free, f.size) ? ImportStrategy::TemporaryCopy
                                                                 : ImportStrategy::Direct;
}

ImportResult orvan_import(const core::AppHandle& app, const fs::path& file) {
  // Declared first, so it is destroyed last, after the store has been reopened.
  TransferGuard guard = TransferGuard::begin();
  auto state = orvan_state(app);
  auto store = state ? state->path() : std::nullopt;
  if (!store) throw StoreError("Saved audio data isn't available");
  if (same_file(*store, file)) throw StoreError("That's the saved audio data Orvane is using now.");
  require_regular_source(file);
  for (const char* side : {"-wal", "-shm"}) {
    // SQLite opens the file's log and index beside it: they must not block either.
    fs::path p = file.native() + side;
    // symlink_status looks at the link itself, so a link to nothing is examined too.
    if (fs::exists(fs::symlink_status(p))) refuse_irregular_target(p);
  }
  // The refusals above leave the store open; from here on it has to be reopened.
  close_store(state->replace(std::nullopt), /*checkpoint=*/true);

  auto start = std::chrono::steady_clock::now();
  ImportResult result;
  std::optional<std::string> failure;
  try {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      throw StoreError("couldn't read " + store::display_text(file),
                       std::error_code(errno, std::generic_category()).message());
    fold_write_ahead_log(*store);
    StrategyFacts facts;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.store_bytes = orvan_bytes(*store);
    // Beside the store, so the final rename stays within one folder.
    const fs::path w = store->native() + "-import";
    const fs::path folder = store->has_parent_path() ? store->parent_path() : *store;
    const fs::path temp = fs::temp_directory_path() / fmt::format("orvan-import-{}.sqlite", ::getpid());
    facts.same_volume_as_store = same_volume(file, w);
    facts.store_free = free_space(folder);
    facts.same_volume_as_temp = same_volume(file, temp);
    facts.temp_free = free_space(temp.parent_path());
    ImportStrategy strategy = choose_import_strategy(facts);
    if (facts.size >= kDirectLimit && strategy == ImportStrategy::Direct)
      core::log::info(kTarget, "Import: no room for a copy of {}, reading it directly", store::display_text(file));
    switch (strategy) {
      case ImportStrategy::Direct:
        result.files = import_merge(app, *store, file, TRANSFER_CANCEL, 0, 950, false, &result.skipped);
        break;
      case ImportStrategy::LargeImport: {
        // Clears what an earlier attempt may have left under this name.
        delete_orvan_files(w);
        try {
          result.files = large_import(app, file, *store, w);
        } catch (const StoreError& e) {
          // Only a failed final rename leaves the merged copy in place.
          if (std::string(e.what()).rfind("the merged saved audio data is at ", 0) != 0) delete_orvan_files(w);
          throw;
        } catch (...) {
          delete_orvan_files(w);
          throw;
        }
        break;
      }
      case ImportStrategy::TemporaryCopy: {
        try {
          CopyRequest req;
          req.kind = CopyKind::Import;
          req.lo = 0;
          req.hi = 450;
          req.cancel = &TRANSFER_CANCEL;
          copy_store_file(app, file, temp, req);
          result.files = import_merge(app, *store, temp, TRANSFER_CANCEL, 450, 950, false, &result.skipped);
        } catch (...) {
          // The temporary copy is removed on failure and on success alike.
          delete_orvan_files(temp);
          throw;
        }
        delete_orvan_files(temp);
        break;
      }
    }
    emit_transfer_progress(app, 1000, 1000);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } catch (const std::exception& e) {
    // Only the text is kept, so the store can be reopened before the error is thrown on as a
    // StoreError.
    failure = e.what();
  }
  reopen_after_transfer(app, *store, "import");
  if (failure) throw StoreError(*failure);
  core::log::info(kTarget, "Imported saved audio data from {} ({} files) in {:.1f} s", store::display_text(file),
            result.files, result.seconds);
  return result;
}

}  // namespace orvane::store
