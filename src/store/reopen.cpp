/*
 * Brings the store back after a transfer and empties its write-ahead log into the main file.
 * Reopening reports failure only to the log, while folding throws, so a caller can stop before
 * relying on the main file alone.
 */
#include "store/reopen.h"

#include "core/log.h"
#include "store/open_store.h"
#include "store/orvan_state.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"

namespace orvane::store {

void reopen_after_transfer(const core::AppHandle& app, const std::filesystem::path& db, std::string_view what) {
  try {
    OpenOrvan open = open_orvan_at(db);
    if (auto state = orvan_state(app))
      state->replace(std::move(open));  // anything put there meanwhile is dropped
    else
      open.pool->close();
  } catch (const std::exception& e) {
    core::log::error("orvan_lib::orvan_db", "Couldn't reopen saved audio data after the {}: {}", what, e.what());
  }
}

void fold_write_ahead_log(const std::filesystem::path& db) {
  const std::filesystem::path wal = db.native() + "-wal";
  if (!non_empty_file(wal)) return;
  try {
    // Without the create flag, a missing store is not made anew here.
    Connection conn(db.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    conn.set_busy_timeout_ms(5000);
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const SqliteError&) {
  }
  if (non_empty_file(wal))
    throw StoreError("the saved audio data's write-ahead log could not be written into the file; "
                     "close other programs using it and try again");
}

}  // namespace orvane::store
