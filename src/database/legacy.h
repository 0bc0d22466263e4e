// Data left in Soundminer databases by version 1.x: four analysis columns it
// added to the record table. Finding the databases that still hold them,
// and dropping the columns and compacting each database, one at a time,
// with a cancel between databases.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"

namespace orvane::database {

// The 1.x columns, matched by exact name.
const std::vector<std::string>& legacy_column_names();

struct LegacyDatabase {
  std::string path;
  std::string name;  // file name without its last extension
  std::vector<std::string> columns;  // in table order, never empty
};
nlohmann::ordered_json legacy_database_json(const LegacyDatabase& d);

// The 1.x columns present in the record table, in table order.
std::vector<std::string> legacy_columns(SqlitePool& pool);
// The folder of the open database file (a URL path ending ".sqlite"), else
// the Soundminer databases folder; none without a home folder.
std::optional<std::filesystem::path> databases_folder_of_url(std::string_view url);
// Every database of the folder that holds 1.x columns, in path order.
std::vector<LegacyDatabase> scan_legacy_databases(const std::filesystem::path& folder);
// Drops the present 1.x columns and compacts the file; returns the columns
// that were present. Throws DbError with the context of the failing step.
std::vector<std::string> remove_legacy_columns(SqlitePool& pool);

inline constexpr std::string_view kSoundminerRunning =
    "Soundminer is running. Please quit Soundminer (and the Similarity Crawler), then try again.";
inline constexpr std::string_view kNoDatabasesFolder = "Could not find the Soundminer databases folder";

// True when a running process's name holds "soundminer" in any case; false
// when the process list cannot be read.
bool soundminer_is_running();

// The whole removal run of `remove_legacy_data`; returns the summary text.
// Throws CommandError for the refusals (Soundminer running, no folder).
std::string remove_legacy_data(SharedAppState& state, bool all, const core::AppHandle& app);

}  // namespace orvane::database
