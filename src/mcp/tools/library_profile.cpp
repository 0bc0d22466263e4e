/*
 * Summarises the open database with a handful of SQL queries per column and one pass over the file
 * paths. The column names are first sorted into those the database has, which are profiled, and
 * those it lacks, which are only reported back. Each query borrows a connection from the
 * snapshot's pool for its own duration. A database error at any point discards the partial result
 * and becomes the tool's failure message.
 */
#include "mcp/tools/library_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "database/columns.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// Gives the first column of the first row, or 0 when the query returns no row. The statement is
// declared after the connection so that it is destroyed before the connection is let go.
std::int64_t first_integer(database::SqlitePool& pool, const std::string& sql) {
  auto conn = pool.acquire();
  database::Statement st(conn.get(), sql);
  return st.step() ? st.column_int64(0) : 0;
}

}  // namespace

ToolOutcome library_profile(const Tool&, const ToolEnv& env, const nlohmann::json& args) {
  const std::vector<std::string> requested = read_columns_argument(args);
  auto snap = open_database_snapshot(*env.state);
  if (!snap.pool) return ToolOutcome::fail("No database is open in Orvane");
  const auto columns = database_columns_or_empty(snap);
  const std::unordered_set<std::string> in_database(columns.begin(), columns.end());

  std::vector<std::string> listed = requested;
  // With no columns asked for, the common ones are joined by those the last search's Keep Order
  // rules use. Having no last search is not an error here; the common columns then stand alone.
  if (listed.empty()) {
    listed = common_columns();
    auto required = require_last_search(*env.state);
    if (auto* last = std::get_if<LastSearchPtr>(&required))
      for (auto& c : distinct_rule_columns((*last)->prefs.preservation_order)) listed.push_back(std::move(c));
  }
  std::vector<std::string> missing, profiled;
  // Keeps the order of first mention and profiles a name once, since a rule column may also be a
  // common one.
  for (const auto& c : listed) {
    if (!in_database.contains(c))
      missing.push_back(c);
    else if (std::find(profiled.begin(), profiled.end(), c) == profiled.end())
      profiled.push_back(c);
  }

  const std::string table(database::kRecordTable);
  json result;
  try {
    auto& pool = *snap.pool;
    const std::int64_t records = first_integer(pool, fmt::format("SELECT COUNT(*) FROM {}", table));
    json column_objects = json::array();
    for (const auto& name : profiled) {
      // Comparing as text makes the number 2 and the text '2' one value in all the counts below.
      // NULL stays NULL through the cast, so it can still be told from an empty text.
      const std::string c = fmt::format("CAST({} AS TEXT)", database::quote_identifier(name));
      const std::int64_t empty =
          first_integer(pool, fmt::format("SELECT COUNT(*) FROM {} WHERE {} IS NULL OR {} = ''", table, c, c));
      json common = json::array();
      {
        // The enclosing block ends this connection's use before first_integer acquires another, so
        // the function holds one at a time.
        auto conn = pool.acquire();
        database::Statement st(
            conn.get(), fmt::format("SELECT {} AS v, COUNT(*) AS n FROM {} WHERE {} IS NOT NULL AND {} <> '' "
                                    "GROUP BY v ORDER BY n DESC LIMIT 8",
                                    c, table, c, c));
        while (st.step()) {
          std::string v = st.column_type(0) == SQLITE_NULL ? std::string() : std::string(st.column_text(0));
          common.push_back({{"count", st.column_int64(1)}, {"value", shorten_value(v)}});
        }
      }
      // COUNT(DISTINCT) passes over NULL but counts an empty text as a value, unlike the list of
      // common values, which leaves both out.
      const std::int64_t distinct = first_integer(pool, fmt::format("SELECT COUNT(DISTINCT {}) FROM {}", c, table));
      // Whole-number division to tenths of a percent, rounded down: 3 records with 1 empty give
      // 2000 / 3 = 666, so 66.6. Rounding down means 100.0 appears only when no record is empty.
      // The test keeps an empty table from dividing by zero.
      const double filled = records > 0 ? static_cast<double>((records - empty) * 1000 / records) / 10.0 : 0.0;
      column_objects.push_back(
          {{"column", name}, {"common_values", std::move(common)}, {"distinct_values", distinct}, {"filled_percent", filled}});
    }

    std::map<std::string, std::uint64_t> drives, folders;
    // Reads the path of every record, so the counts are of records: two records of one file add 2
    // to its drive and its folder.
    for (const auto& path : database::query_strings(pool, fmt::format("SELECT filepath FROM {}", table))) {
      ++drives[drive_of_path(path)];
      ++folders[top_folder_of_path(path)];
    }
    result["columns"] = std::move(column_objects);
    result["database"] = snap.display_name.value_or("");
    result["drives"] = ranked_counts(drives, 15);
    result["records"] = records;
    result["top_folders"] = ranked_counts(folders, 20);
  } catch (const std::exception& e) {
    return ToolOutcome::fail(e.what());
  }
  if (!missing.empty()) result["not_in_this_database"] = missing;
  return ToolOutcome::ok(std::move(result));
}

}  // namespace orvane::mcp
