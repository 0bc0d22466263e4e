#include "store/move_store.h"

#include <cstdio>
#include <system_error>

#include "store/path_key.h"
#include "core/log.h"
#include "platform/folders.h"
#include "store/import_merge.h"
#include "store/location.h"
#include "store/migrations.h"
#include "store/orvan_state.h"
#include "store/store_error.h"
#include "store/transfer_copy.h"
#include "store/transfer_flags.h"

namespace orvane::store {

namespace {
constexpr const char* kTarget = "orvan_lib::orvan_db";

std::uint64_t count_rows(Pool& pool) {
  auto conn = pool.acquire();
  return static_cast<std::uint64_t>(conn->query_int("SELECT COUNT(*) FROM files").value_or(0));
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Opens the store file in `folder` and records the folder; nothing stays
// open when the location file can't be written.
OpenOrvan open_and_record(const fs::path& db, const fs::path& folder) {
  OpenOrvan opened = open_orvan_at(db);
  try {
    write_location_file(folder);
  } catch (...) {
    opened.pool->close();
    throw;
  }
  return opened;
}

// A store file found in the folder is checked as an imported file is before
// it is used: its objects and the declarations of its tables.
void check_existing_store(const fs::path& db) {
  require_regular_source(db);
  for (const char* side : {"-wal", "-shm"}) refuse_irregular_target(db.native() + side);
  try {
    Connection conn(db.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    harden_connection(conn);
    check_store_objects(conn, "main", /*strict=*/false);
    check_store_objects(conn, "main", /*strict=*/true);
    Statement files = conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'files'");
    if (!files.step() || files.int64(0) == 0) throw StoreError(kNotStoreText);
    std::int64_t version = 1;
    Statement has_runs = conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    has_runs.bind(1, kMigrationTable);
    if (has_runs.step() && has_runs.int64(0) > 0)
      version = conn.query_int(fmt::format("SELECT MAX(version) FROM {} WHERE success = true", kMigrationTable))
                    .value_or(1);
    check_source_tables(conn, "main", version);
  } catch (const SqliteError& e) {
    throw StoreError(kNotStoreText, e);
  }
}

// Reopens the store at `db` into the state, dropping a failure silently.
void reinstall(OrvanState& state, const fs::path& db) {
  try {
    state.replace(open_orvan_at(db));
  } catch (const std::exception&) {
  }
}
}  // namespace

void orvan_move(const core::AppHandle& app, const std::optional<fs::path>& folder_arg, bool use_existing, bool replace) {
  const fs::path data = platform::app_data_dir();
  const fs::path folder = folder_arg.value_or(data);
  // The move has the store out of the state for a while: nothing may reopen
  // it at its old place meanwhile, and no export or import may run.
  TransferGuard guard = TransferGuard::begin("A search is running. Move the saved audio data once it has finished.");
  auto state = orvan_state(app);
  if (!state) throw StoreError("Saved audio data isn't available");
  std::error_code ec;
  if (path_eq(folder, data)) {
    fs::create_directories(folder, ec);
    if (ec) throw StoreError(ec.message());
  }
  if (!fs::is_directory(folder, ec)) throw StoreError(fmt::format("{} is not a folder", store::display_text(folder)));
  const fs::path n = folder / kStoreFileName;
  const std::optional<fs::path> c = state->path();

  // The same store, also when reached through a link: only the location.
  if (c && same_file(*c, n)) {
    write_location_file(folder);
    return;
  }
  refuse_irregular_target(n);
  if (exists_following_links(n) && replace) {
    trash_paths(n);
    core::log::info(kTarget, "orvan.sqlite: {} moved to the Trash, to be replaced", store::display_text(n));
  }
  if (exists_following_links(n)) {
    if (!use_existing) throw StoreError(fmt::format("{} already has saved audio data", store::display_text(folder)));
    check_existing_store(n);
    close_store(state->replace(open_and_record(n, folder)));
    core::log::info(kTarget, "orvan.sqlite: now using {}", store::display_text(n));
    return;
  }
  auto pool = state->pool();
  if (!pool) {
    state->replace(open_and_record(n, folder));
    core::log::info(kTarget, "orvan.sqlite: started a new file at {}", store::display_text(n));
    return;
  }

  // Move the open store from C to N.
  const std::uint64_t before = count_rows(*pool);
  if (!c) throw StoreError("no saved audio data path");
  {
    auto conn = pool->acquire();
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  pool.reset();
  close_store(state->replace(std::nullopt));
  const fs::path& old = *c;
  const std::string shown_folder = store::display_text(folder);

  bool renamed = std::rename(old.c_str(), n.c_str()) == 0;
  std::optional<std::string> error;
  if (!renamed) {
    try {
      CopyRequest req;
      req.kind = CopyKind::Move;
      copy_store_file(app, old, n, req);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  std::optional<OpenOrvan> moved;
  if (!error) {
    try {
      moved = open_orvan_at(n);
      std::uint64_t after = count_rows(*moved->pool);
      if (after != before) error = fmt::format("the copy has {} files, not {}", after, before);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (error && moved) {
      moved->pool->close();
      moved.reset();
    }
  }
  if (!error) {
    // The move takes effect with the location file: when it can't be
    // written, the data goes back, so the next start finds it where the
    // location still points.
    try {
      write_location_file(folder);
    } catch (const std::exception& e) {
      moved->pool->close();
      moved.reset();
      const std::string cause = e.what();
      bool back = false;
      if (renamed) {
        delete_side_files(n);
        back = std::rename(n.c_str(), old.c_str()) == 0;
      } else {
        delete_orvan_files(n);
        back = true;
      }
      if (back) {
        reinstall(*state, old);
        throw StoreError(fmt::format("could not move saved audio data to {}; it stays in {}", shown_folder,
                                     store::display_text(old.parent_path())),
                         cause);
      }
      throw StoreError(fmt::format("saved audio data is now in {}, but Orvane could not record that; choose that "
                                   "folder again to use it",
                                   shown_folder),
                       cause);
    }
    state->replace(std::move(moved));
    if (renamed)
      delete_side_files(old);
    else
      delete_orvan_files(old);
    core::log::info(kTarget, "orvan.sqlite: moved to {} ({} files)", store::display_text(n), before);
    return;
  }
  if (!renamed) {
    delete_orvan_files(n);
    reinstall(*state, old);
    throw StoreError("could not move saved audio data to " + shown_folder, *error);
  }
  // The check failed after a rename: put the file back.
  delete_side_files(n);
  if (std::rename(n.c_str(), old.c_str()) == 0) {
    reinstall(*state, old);
    throw StoreError("could not move saved audio data to " + shown_folder, *error);
  }
  std::optional<OpenOrvan> at_new;
  try {
    at_new = open_orvan_at(n);
  } catch (const std::exception&) {
  }
  if (at_new) {
    try {
      write_location_file(folder);
    } catch (...) {
      at_new->pool->close();
      throw;
    }
    state->replace(std::move(at_new));
  }
  throw StoreError(fmt::format("saved audio data is now in {}, but checking it failed", shown_folder), *error);
}

}  // namespace orvane::store
