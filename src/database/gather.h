// Gathering the records of an open Soundminer database into FileRecords:
// the fixed columns plus the extra columns the search needs (only names that
// match a real column, quoted in the statement), the per-record checks
// (safe folders, missing or offline files, too short, too long, tags in the
// path), records in protected playlists left out, progress every 1231 rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "records/settings.h"

namespace orvane::database {

inline constexpr std::string_view kGatherStage = "Gathering File Records";
inline constexpr std::uint64_t kProgressEvery = 1231;

// The distinct names of the match criteria and the Keep Order rule columns,
// joined with ",".
std::string extra_column_names(const records::Preferences& prefs);
// The gathering statement for the selected extra columns, over the rows that
// meet `condition` (all rows when it is empty).
std::string gather_statement(const std::vector<std::string>& selected, std::string_view condition = {});
// The single integer column of every row (NULLs and other values skipped).
std::vector<std::int64_t> fetch_playlist_record_ids(SqlitePool& pool, std::string_view statement);

// One row of the gathering statement, as read. The texts are views into
// storage kept beside the rows (one reused buffer per chunk of rows).
struct GatherRow {
  int recid_type = SQLITE_NULL;
  std::int64_t recid = 0;
  int filepath_type = SQLITE_NULL;
  std::string_view filepath;
  int duration_type = SQLITE_NULL;
  std::string_view duration;
  int description_type = SQLITE_NULL;
  std::string_view description;
  int channels_type = SQLITE_NULL, bitdepth_type = SQLITE_NULL, samplerate_type = SQLITE_NULL;
  std::int64_t channels = 0, bitdepth = 0, samplerate = 0;
  // Per selected extra column: its value as text, or none (a blob).
  const std::optional<std::string_view>* extras = nullptr;
  // Strings holding the texts above, when the reader copied them out: the
  // record takes them over instead of copying the texts again.
  std::string* filepath_text = nullptr;
  std::string* duration_text = nullptr;
  std::string* description_text = nullptr;
};

// What the per-row conversion needs, prepared once per gathering.
struct RecordBuildContext {
  const records::Enabled* enabled = nullptr;
  const records::Preferences* prefs = nullptr;
  std::vector<std::string> selected;  // selected extra columns, as in the statement
  // For every name of match_criteria then the rule columns, in that order:
  // the index into `selected` of the first column written the same, or -1.
  std::vector<std::pair<std::string, int>> extra_lookup;
  std::vector<std::vector<std::string_view>> safe_folders;  // components
  std::vector<std::string> safe_folder_storage;
};
RecordBuildContext make_build_context(const records::Enabled& enabled, const records::Preferences& prefs,
                                      std::vector<std::string> selected);

// Builds one record with its checks; none when the row is left out (a safe
// folder, or a recid or filepath that cannot be read).
std::optional<records::FileRecord> file_record_from_row(const GatherRow& row, const RecordBuildContext& ctx);
// REAL in the shortest round-trip decimal form without exponent.
std::string format_real_plain(double v);

// How the rows are read. A table of `min_rows` rows or more, with an index
// on recid, is read in up to `parts` stretches of recids side by side, each
// on a connection of its own; the records come out in recid order all the
// same.
struct GatherReading {
  std::size_t parts = 4;
  std::uint64_t min_rows = 100000;
};

// Reads every record of the database's pool into db.records (one group per
// record, in recid order). Throws DbError; the records are then unchanged.
void gather_database_records(Database& db, const records::Enabled& enabled,
                             const records::Preferences& prefs, const core::AppHandle& app);
void gather_database_records(Database& db, const records::Enabled& enabled, const records::Preferences& prefs,
                             const core::AppHandle& app, const GatherReading& reading);

}  // namespace orvane::database
