/*
 * Resolves selected record ids to file paths through the open database and has the store forget
 * the saved analysis of those files; the command wrapper turns the known exceptions into
 * CommandError.
 */
#include "app/record_commands.h"

#include "core/log.h"
#include "database/record_paths.h"
#include "database/sqlite_pool.h"
#include "store/clear.h"
#include "store/orvan_state.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace orvane::app {

std::uint64_t clear_selected_fingerprints(const core::AppHandle& app, const std::vector<std::uint64_t>& ids) {
  core::log::info("orvan_lib::commands", "Clearing fingerprints from orvan.sqlite for {} selected records", ids.size());
  // Checked before the paths are looked up, so this is the error reported when both the store and
  // the database are missing.
  if (!store::orvan_pool(app)) throw store::StoreError("orvan.sqlite is not available");
  auto paths = database::record_file_paths(app, ids);
  if (!paths) throw store::StoreError("No database is open");
  return store::clear_saved_analysis_of(app, *paths);
}

void register_record_commands(core::CommandTable& table) {
  table.add("clear_selected_fingerprints", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    // Read outside the try block, so an error from the argument itself passes on unchanged.
    auto ids = args.id_list("rows");
    try {
      clear_selected_fingerprints(app, ids);
    } catch (const store::StoreError& e) {
      throw core::CommandError(e.what());
    } catch (const store::SqliteError& e) {
      throw core::CommandError(e.what());
    } catch (const database::DbError& e) {
      throw core::CommandError(e.what());
    }
    // The count of cleared rows is dropped; the command answers null.
    return nlohmann::json(nullptr);
  });
}

}  // namespace orvane::app
