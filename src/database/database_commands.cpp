/*
 * Registers the commands that open, close and inspect the current source, and those that find or
 * remove legacy data. Handlers fetch the shared application state, take its one-holder lock for as
 * long as they use the source, and answer in JSON. Opening builds a complete Database aside and
 * moves it into the state at the end, so other commands see either the old source or the new one.
 * Several handlers rethrow lower-layer exceptions as CommandError with the same text.
 */
#include "database/database_commands.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/path_form.h"
#include "database/columns.h"
#include "database/legacy.h"
#include "database/server_address.h"
#include "database/write_access.h"

namespace orvane::database {

using nlohmann::json;

std::string url_for_log(std::string_view url) {
  if (url.starts_with("sqlite://") || url.starts_with(kFolderSearchPrefix))
    return std::string(core::path_form::readable(url));
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "(unsupported address)";
  return fmt::format("{}://(address hidden)", url.substr(0, scheme));
}

std::string open_db(SharedAppState& state, std::string_view url, bool is_compare) {
  // Refused before the lock is taken, so a server address leaves the open source and the last
  // search as they were.
  if (auto refusal = refuse_server_url(url)) throw core::CommandError(*refusal);
  auto guard = lock_app_state(state);
  // The snapshot goes before the connection is tried: if connecting throws, the old source stays
  // open but its last search is gone.
  guard->last_search.reset();
  core::log::debug(kLogTarget, "Creating new Database instance");
  core::log::info(kLogTarget, "Opening database: {}", url_for_log(url));
  core::log::debug(kLogTarget, "Is compare: {}", is_compare);

  Database next;
  next.url = std::string(url);
  next.is_compare = is_compare;
  // A folder search has no database behind it, so it keeps an empty pool and size 0.
  if (!url.starts_with(kFolderSearchPrefix)) {
    try {
      next.pool = connect_database(url);
    } catch (const std::exception& e) {
      throw core::CommandError(e.what());
    }
    core::log::debug(kLogTarget, "Database connection established");
    core::log::debug(kLogTarget, "Fetching initial database size...");
    try {
      auto count = fetch_database_size(next);
      next.size = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    } catch (const std::exception& e) {
      // An uncounted database still opens; the size only feeds the reservation below and the
      // stored count.
      core::log::warn(kLogTarget, "Failed to fetch size, using 0: {}", e.what());
      next.size = 0;
    }
    core::log::debug(kLogTarget, "Initializing records vector with capacity: {}", next.size);
    next.records.reserve(static_cast<std::size_t>(next.size));
    core::log::debug(kLogTarget, "Database instance created successfully");
  }
  // Replaces every member at once, the cancel flag included. A pool that other code still shares
  // lives on until its last holder lets go.
  guard->db = std::move(next);
  return database_display_name(url).value_or(std::string(kNoSourceName));
}

std::string close_db(SharedAppState& state) {
  auto guard = lock_app_state(state);
  // A fresh Database has no pool and an empty URL, which the other commands here take as nothing
  // open.
  guard->db = Database{};
  guard->last_search.reset();
  return std::string(kNoSourceName);
}

void register_database_commands(core::CommandTable& table) {
  table.add("open_db", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto state = core::require_state<SharedAppState>(app, "open_db");
    std::string url = args.text("url");
    bool is_compare = args.boolean("isCompare");
    return json(open_db(*state, url, is_compare));
  });
  table.add("close_db", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto state = core::require_state<SharedAppState>(app, "close_db");
    return json(close_db(*state));
  });
  table.add("get_db_size", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    core::log::debug("orvan_lib::commands", "Get DB Size");
    auto state = core::require_state<SharedAppState>(app, "get_db_size");
    auto guard = lock_app_state(*state);
    // Answers the stored count without a query, so rows added since it was taken do not show.
    return json(guard->db.size);
  });
  table.add("get_columns", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto state = core::require_state<SharedAppState>(app, "get_columns");
    auto guard = lock_app_state(*state);
    // Also reached with a folder search open, as that has no pool either.
    if (!guard->db.pool) throw core::CommandError(config_error("No database connection available").what());
    core::log::debug(kLogTarget, "Fetching columns from database");
    try {
      return json(fetch_column_names(*guard->db.pool));
    } catch (const std::exception& e) {
      throw core::CommandError(e.what());
    }
  });
  // Whether the open catalogue may be changed; null without an open catalogue file.
  table.add("get_db_access", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) -> json {
    auto state = core::require_state<SharedAppState>(app, "get_db_access");
    std::optional<std::string> path;
    {
      auto guard = lock_app_state(*state);
      // The path is copied out and the lock dropped at the end of this block, so the access check
      // does not hold up other commands. Without a pool the path stays unset and the answer is
      // null.
      if (guard->db.pool) path = sqlite_url_path(guard->db.url);
    }
    if (!path) return nullptr;
    return write_access_json(catalogue_write_access(*path));
  });
  table.add("test_server_database", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    std::string url = args.text("url");
    if (auto refusal = refuse_server_url(url)) throw core::CommandError(*refusal);
    // Only server addresses are sent here; anything else is no server either.
    throw core::CommandError(config_error("Unsupported database URL").what());
    // Gives the lambda its json return type, as the paths above all throw.
    return json::array();
  });
  table.add("check_legacy_data", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto state = core::require_state<SharedAppState>(app, "check_legacy_data");
    auto guard = lock_app_state(*state);
    // Having no database open is not an error here, unlike in get_columns; the list is just empty.
    if (!guard->db.pool) return json::array();
    try {
      return json(legacy_columns(*guard->db.pool));
    } catch (const std::exception& e) {
      throw core::CommandError(e.what());
    }
  });
  table.add_raw_json("find_legacy_databases", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs&) {
    auto state = core::require_state<SharedAppState>(app, "find_legacy_databases");
    std::optional<std::filesystem::path> folder;
    {
      auto guard = lock_app_state(*state);
      // Only the folder is worked out under the lock; the scan below runs after its release.
      folder = databases_folder_of_url(guard->db.url);
    }
    if (!folder) throw core::CommandError(std::string(kNoDatabasesFolder));
    // Each entry keeps its keys in their fixed order.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& d : scan_legacy_databases(*folder)) out.push_back(legacy_database_json(d));
    // Sent as finished text, because a plain nlohmann::json object would sort the keys by name.
    return out.dump();
  });
  table.add("remove_legacy_data", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto state = core::require_state<SharedAppState>(app, "remove_legacy_data");
    bool all = args.boolean("all");
    // Passes the state itself and holds no guard: the mutex is not recursive, so a lock kept here
    // would block any further locking inside the call.
    return json(remove_legacy_data(*state, all, app));
  });
}

}  // namespace orvane::database
