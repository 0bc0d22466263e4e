/*
 * Discards saved analysis in two ways. clear_fingerprints takes the open store out of the shared
 * state, closes it, trashes its file and puts a new store in its place, so it refuses while a
 * search runs. clear_saved_analysis_of leaves the store open and edits the rows of the given paths
 * in one transaction, so an error part way keeps them all.
 */
#include "store/clear.h"

#include <fmt/format.h>

#include <string>

#include "store/path_key.h"
#include "core/log.h"
#include "store/search_running.h"
#include "store/orvan_state.h"
#include "store/saved_rows.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"

namespace orvane::store {

void clear_fingerprints(const core::AppHandle& app) {
  if (SEARCH_RUNNING.load())
    throw StoreError("A search is using saved audio data: wait for it, or cancel it first");
  auto state = orvan_state(app);
  auto path = state ? state->path() : std::nullopt;
  if (!path) throw StoreError("Saved audio data isn't open");
  close_store(state->replace(std::nullopt), /*checkpoint=*/true);
  try {
    trash_paths(*path);
  } catch (const StoreError&) {
    // The store is opened again so the app isn't left without one; a second failure here is
    // swallowed, and the caller gets the first error.
    try {
      state->replace(open_orvan_at(*path));
    } catch (const std::exception&) {
    }
    throw;
  }
  core::log::info("orvan_lib::orvan_db", "Saved audio data cleared: {} moved to the Trash", store::display_text(*path));
  state->replace(open_orvan_at(*path));
}

std::uint64_t clear_saved_analysis_of(const core::AppHandle& app, const std::vector<std::string>& paths) {
  constexpr const char* kTarget = "orvan_lib::commands";
  auto pool = orvan_pool(app);
  if (!pool) throw StoreError("orvan.sqlite is not available");
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  // Rows are keyed by the normalized path text, as in file signatures, so the given paths need the
  // same form to match.
  for (const auto& path : paths) keys.push_back(store::nfc_path_string(path));
  std::uint64_t cleared = 0;
  {
    auto conn = pool->acquire();
    Transaction tx(*conn);
    for (std::size_t b = 0; b < keys.size(); b += kPathsPerStatement) {
      std::size_t e = std::min(keys.size(), b + kPathsPerStatement);
      const std::string list = sql_placeholder_list(e - b);
      Statement up = conn->prepare(fmt::format(
          "{} AND path IN ({})",
          "UPDATE files SET fingerprint = NULL, fingerprint_version = NULL, audio_hash = NULL WHERE fingerprint IS NOT NULL",
          list));
      Statement del = conn->prepare(fmt::format("DELETE FROM levels WHERE path IN ({})", list));
      for (std::size_t i = b; i < e; ++i) {
        up.bind(static_cast<int>(i - b + 1), keys[i]);
        del.bind(static_cast<int>(i - b + 1), keys[i]);
      }
      up.run();
      // Must be read before del runs, or it would count deleted level rows instead.
      cleared += static_cast<std::uint64_t>(conn->changes());
      del.run();
    }
    tx.commit();
  }
  core::log::info(kTarget, "Cleared {} fingerprints", cleared);
  return cleared;
}

}  // namespace orvane::store
