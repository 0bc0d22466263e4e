/*
 * Finds old analysis columns in the record tables of Soundminer databases, drops them and compacts
 * the files. remove_legacy_data drives a run: it copies what it needs from the shared app state,
 * cleans the open database first and, when asked for all, goes on to the others that
 * scan_legacy_databases found in the same folder. legacy_columns settles what there is to remove,
 * once when looking for candidates and again on the write connection just before the drop.
 * RemovalRun carries the counts and outcomes into the summary text, so a database that fails is
 * reported while the run goes on to the next.
 */
#include "database/legacy.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/command_error.h"
#include "core/log.h"
#include "core/progress.h"
#include "database/columns.h"
#include "database/databases_folder.h"
#include "platform/process_list.h"
#include "core/path_names.h"
#include "database/cancel_request.h"

namespace orvane::database {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegacyTarget = "orvan_lib::database::legacy";
constexpr std::string_view kStage = "Removing Stale Data";

bool path_components_equal(std::string_view a, std::string_view b) {
  return core::path_components(a) == core::path_components(b);
}

// The open file's path: the URL path when it ends in ".sqlite" (exact case).
std::optional<std::string> open_sqlite_path(std::string_view url) {
  auto p = sqlite_url_path(url);
  if (p && p->size() >= 7 && p->ends_with(".sqlite")) return p;
  return std::nullopt;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += nlohmann::json(names[i]).dump();
  }
  return out + "]";
}

// Every database that is started ends in either cleaned or failures, so total - started is the
// number not yet touched. The cancel messages rely on that.
struct RemovalRun {
  std::vector<std::string> cleaned;
  std::vector<std::string> failures;
  std::size_t total = 0;
  std::size_t started = 0;
  bool cancelled = false;
};

// Must be called before the work on a database, since it counts the database as started. With a
// total of 4 the percentages are 0, 25, 50 and 75, shown as "1 of 4" to "4 of 4"; 100 is left for
// the end of the run.
void legacy_progress(RemovalRun& run, const core::AppHandle& app, std::string_view name) {
  std::size_t n = run.started++;
  core::emit_search_status(app, kStage, n * 100 / std::max<std::size_t>(run.total, 1),
                          fmt::format("Cleaning {}... ({} of {})", name, n + 1, run.total));
  core::report_status(app, kStage, 0,
                     "Removing old columns and compacting the database (Cancel stops after this database)");
}

// Cuts at the last dot, so "a.b.sqlite" gives "a.b". A name whose only dot comes first, such as
// ".sqlite", is kept whole instead of becoming empty.
std::string file_stem_text(const fs::path& p) {
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return core::lossy_utf8(name);
  return core::lossy_utf8(name.substr(0, dot));
}

}  // namespace

const std::vector<std::string>& legacy_column_names() {
  static const std::vector<std::string> names = {"_fingerprint", "_fingerprint_raw", "_fingerprint_exact",
                                                 "_DualMono"};
  return names;
}

nlohmann::ordered_json legacy_database_json(const LegacyDatabase& d) {
  nlohmann::ordered_json o;
  o["path"] = d.path;
  o["name"] = d.name;
  o["columns"] = d.columns;
  return o;
}

std::vector<std::string> legacy_columns(SqlitePool& pool) {
  auto conn = pool.acquire();
  // A database without the record table gives no rows here rather than an error, so it simply
  // counts as having nothing to remove.
  Statement st(conn.get(), "SELECT name FROM pragma_table_info(?)");
  st.bind_text(1, kRecordTable);
  std::vector<std::string> out;
  const auto& legacy = legacy_column_names();
  while (st.step()) {
    if (st.column_type(0) != SQLITE_TEXT) continue;
    std::string name(st.column_text(0));
    if (std::find(legacy.begin(), legacy.end(), name) != legacy.end()) out.push_back(std::move(name));
  }
  return out;
}

std::optional<fs::path> databases_folder_of_url(std::string_view url) {
  if (auto p = open_sqlite_path(url)) return fs::path(*p).parent_path();
  try {
    // A failure becomes an empty result because the caller asks for the folder on every run, yet
    // needs it only when all databases are to be cleaned.
    return soundminer_databases_folder();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<LegacyDatabase> scan_legacy_databases(const fs::path& folder) {
  auto files = sqlite_files_in(folder);
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    auto ca = core::path_components(a.native());
    auto cb = core::path_components(b.native());
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  });
  std::vector<LegacyDatabase> out;
  for (const auto& file : files) {
    SqliteOptions o;
    o.path = file.native();
    o.open_flags = SQLITE_OPEN_READONLY;
    o.max_connections = 1;
    std::shared_ptr<SqlitePool> pool;
    try {
      pool = SqlitePool::open(o);
    } catch (const std::exception&) {
      // A file that cannot be opened is passed over, so it does not end the scan of the others.
      continue;
    }
    std::vector<std::string> cols;
    try {
      cols = legacy_columns(*pool);
    } catch (const std::exception&) {
      // A failed read counts as no columns found, which keeps the file out of the list.
      cols.clear();
    }
    // Closed before the next file is opened, so the scan holds one database at a time. The names
    // in cols are copies and outlive the pool.
    pool->close();
    pool.reset();
    if (!cols.empty()) out.push_back({core::lossy_utf8(file.native()), file_stem_text(file), std::move(cols)});
  }
  return out;
}

std::vector<std::string> remove_legacy_columns(SqlitePool& pool) {
  auto listed = legacy_columns(pool);
  // Leaving here also skips the VACUUM, which would rewrite the whole file for nothing.
  if (listed.empty()) return listed;
  for (const auto& column : listed) {
    bool exists = false;
    // The table is read again before each drop, because SQLite reports an error when asked to drop
    // a column that is not there.
    for (const auto& row : query_table_columns(pool, columns_query())) {
      auto n = row_column_text(row, "name");
      if (n && *n == column) {
        exists = true;
        break;
      }
    }
    if (!exists) {
      core::log::debug(kLogTarget, "ℹ️ Column '{}' does not exist", column);
      continue;
    }
    try {
      auto conn = pool.acquire();
      conn.execute(fmt::format("ALTER TABLE {} DROP COLUMN {}", kRecordTable, quote_identifier(column)));
    } catch (const DbError& e) {
      // The error code is kept and the column name added. No transaction spans the loop here, so
      // columns dropped before the failing one stay dropped.
      throw DbError(fmt::format("could not remove {}: {}", column, e.what()), e.code());
    }
    core::log::info(kLogTarget, "Removed column: {}", column);
  }
  try {
    auto conn = pool.acquire();
    // Dropping columns leaves the freed space inside the file; VACUUM rebuilds it smaller. It
    // copies the whole database, so it runs once after the last drop.
    conn.execute("VACUUM");
  } catch (const DbError& e) {
    throw DbError(fmt::format("could not compact the database: {}", e.what()), e.code());
  }
  return listed;
}

bool soundminer_is_running() {
  auto names = platform::running_process_names();
  if (!names) return false;
  for (auto name : *names) {
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.find("soundminer") != std::string::npos) return true;
  }
  return false;
}

std::string remove_legacy_data(SharedAppState& state, bool all, const core::AppHandle& app) {
  if (soundminer_is_running()) throw core::CommandError(std::string(kSoundminerRunning));
  // Clears a cancel left from earlier, which would otherwise stop this run at its first folder
  // database.
  database::CANCEL_REQUESTED.store(false);

  std::optional<std::string> open_path;
  std::shared_ptr<SqlitePool> pool;
  std::string url;
  std::string display;
  std::optional<fs::path> folder;
  {
    // The lock covers just these copies, so the app state is not held during the long removal. The
    // shared pointer keeps the pool object alive after the lock is released.
    auto guard = lock_app_state(state);
    url = guard->db.url;
    open_path = open_sqlite_path(url);
    pool = guard->db.pool;
    display = database_display_name(url).value_or("");
    folder = databases_folder_of_url(url);
  }

  bool open_has_data = false;
  if (pool) {
    try {
      open_has_data = !legacy_columns(*pool).empty();
    } catch (const std::exception&) {
      open_has_data = false;
    }
  }

  std::vector<LegacyDatabase> entries;
  if (all) {
    if (!folder) throw core::CommandError(std::string(kNoDatabasesFolder));
    entries = scan_legacy_databases(*folder);
    if (open_path) {
      // The open database has its own step below; left in the list, it would be counted and
      // cleaned twice.
      std::erase_if(entries, [&](const LegacyDatabase& e) { return path_components_equal(e.path, *open_path); });
    }
  }

  RemovalRun run;
  run.total = entries.size() + (open_has_data ? 1 : 0);

  if (open_has_data && pool && open_path) {
    legacy_progress(run, app, display);
    try {
      // The open source reads through a reading pool; the removal writes
      // through its own connection.
      auto writer = connect_database(url, SqliteAccess::write);
      std::vector<std::string> cols;
      try {
        cols = remove_legacy_columns(*writer);
      } catch (...) {
        // Closes the write connection on the failing path too, then hands the error to the outer
        // handler, which records it and lets the run continue.
        writer->close();
        throw;
      }
      writer->close();
      core::log::info(kLegacyTarget, "Removed ORVAN 1.x columns {} from {}", quoted_list(cols), *open_path);
      run.cleaned.push_back(display);
    } catch (const std::exception& e) {
      core::log::error(kLegacyTarget, "Could not clean {}: {}", *open_path, e.what());
      run.failures.push_back(fmt::format("{}: {}", display, e.what()));
    }
  }

  for (const auto& entry : entries) {
    // Checked between databases, so one already started is finished. With 5 in total and 2
    // started, a cancel here leaves 3 as they were.
    if (database::CANCEL_REQUESTED.load()) {
      core::log::info(kLegacyTarget, "Stale data removal cancelled; {} database(s) left as they were",
                run.total - run.started);
      run.cancelled = true;
      break;
    }
    legacy_progress(run, app, entry.name);
    try {
      auto entry_pool = connect_database("sqlite://" + entry.path, SqliteAccess::write);
      std::vector<std::string> cols;
      try {
        cols = remove_legacy_columns(*entry_pool);
      } catch (...) {
        entry_pool->close();
        throw;
      }
      entry_pool->close();
      core::log::info(kLegacyTarget, "Removed ORVAN 1.x columns {} from {}", quoted_list(cols), entry.path);
      run.cleaned.push_back(entry.name);
    } catch (const std::exception& e) {
      core::log::error(kLegacyTarget, "Could not clean {}: {}", entry.path, e.what());
      run.failures.push_back(fmt::format("{}: {}", entry.name, e.what()));
    }
  }

  // Sent after failures or a cancel as well, as the last progress of a run.
  core::emit_search_status(app, kStage, 100, "Done");
  core::report_status(app, kStage, 100, "Done");

  std::string reply;
  if (run.cleaned.size() == 1) {
    reply = fmt::format("Removed Orvane 1.x data from {}.", run.cleaned.front());
  } else if (run.cleaned.size() > 1) {
    reply = fmt::format("Removed Orvane 1.x data from {} databases:", run.cleaned.size());
    for (const auto& n : run.cleaned) reply += "\n" + n;
  } else {
    reply = "No Orvane 1.x data was found.";
  }
  if (!run.failures.empty()) {
    reply += "\n\nCould not clean:";
    for (const auto& f : run.failures) reply += "\n" + f;
  }
  if (run.cancelled) {
    reply += fmt::format(
        "\n\nCancelled: {} database(s) were not cleaned. Run File > Remove Orvane 1.x Data to finish.",
        run.total - run.started);
  }
  return reply;
}

}  // namespace orvane::database
