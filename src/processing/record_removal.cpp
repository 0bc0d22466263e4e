/*
 * Deletes the records' rows, finds which files other rows still name, disposes of the rest and
 * drops the saved data of files no longer on disk. The functions share no state but depend on
 * their order: the check for used paths is meaningful only after the rows are gone, and the saved
 * data is matched against the disk after the disposal. Row deletion stops at the first error with
 * whole batches committed. Disposal works through a list that is narrowed by the allowed paths,
 * widened by split partners and then reduced to the files that pass a check.
 */
#include "processing/record_removal.h"

#include <fmt/format.h>
#include <stdio.h>

#include <cerrno>
#include <filesystem>

#include "store/path_key.h"
#include "core/log.h"
#include "core/progress.h"
#include "audio/audio_error.h"
#include "audio/split/split_sets.h"
#include "platform/trash.h"
#include "processing/checkpoint.h"
#include "processing/disposal_lookups.h"
#include "store/orvan_state.h"
#include "store/saved_rows.h"

namespace orvane::processing {

namespace fs = std::filesystem;
using database::Statement;

namespace {

constexpr std::string_view kDbTarget = "orvan_lib::database";
constexpr std::string_view kFileTarget = "orvan_lib";

// The ids are written as digits and not bound, which keeps a batch of thousands clear of SQLite's
// limit on bound parameters. Ids 3, 7 and 12 give "3,7,12". The size reserved is only an estimate,
// and the string grows when ids are longer.
std::string id_list_sql(const std::uint64_t* ids, std::size_t n) {
  std::string out;
  out.reserve(n * 8);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += fmt::format("{}", ids[i]);
  }
  return out;
}

// The name is matched against tables alone, so a view or index of the same name doesn't count.
bool table_exists(sqlite3* db, const char* name) {
  Statement st(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  st.bind_text(1, name);
  return st.step();
}

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string file_name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stage_message(const FileDisposal& d) {
  switch (d.kind) {
    case FileDisposal::Kind::Keep: return "Cleaning up....";
    case FileDisposal::Kind::Trash: return "Moving files to Trash";
    case FileDisposal::Kind::Delete: return "Deleting Files";
    case FileDisposal::Kind::Archive: return "Archiving Files...";
  }
  return {};
}

// The finished text is what gets tested for a permission problem, and the prefix goes in front of
// the path so that a reader of the text can recognise the case from its start.
std::string failure_text(const std::string& path, std::string_view what) {
  std::string text = fmt::format("{}: {}", path, what);
  return is_permission_problem(text) ? std::string(kPermissionPrefix) + text : text;
}

}  // namespace

// For 30000 ids the batches hold 12321, 12321 and 5358, and the progress shown before them is 0,
// 41 and 82 percent. An empty list skips the loop, which also avoids dividing by a total of zero,
// but a missing pool throws even then. The count is of ids handled, so an id without a row is
// counted too.
void remove_records_from_db(const core::AppHandle& app, const database::Database& db, const std::vector<std::uint64_t>& ids,
                            RemovedRecords& done) {
  core::emit_search_status(app, "Record Removal", 30, "Removing Records from Database...");
  if (!db.pool) throw database::config_error("No database connection available");
  core::log::debug(kDbTarget, "Removing records from database");
  auto conn = db.pool->acquire();
  // Looked up once for the whole run. A database without this table just has its records deleted.
  const bool links = table_exists(conn.get(), "justinlinks");
  const std::uint64_t total = ids.size();
  std::uint64_t at = 0;
  while (at < total) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kRemovalBatch, total - at));
    core::emit_search_status(app, "Record Removal", at * 100 / total, fmt::format("Removing Records... {}/{}", at, total));
    const std::string list = id_list_sql(ids.data() + at, n);
    // A record and its playlist links go together or not at all.
    conn.execute("BEGIN IMMEDIATE");
    // BEGIN stands outside the try, so when it fails there is no transaction and no ROLLBACK is
    // tried. IMMEDIATE takes SQLite's write lock at once, so a database busy with another writer
    // fails here and not halfway through the deletes.
    try {
      conn.execute(fmt::format("DELETE FROM {} WHERE recid IN ({})", database::kRecordTable, list));
      if (links) conn.execute(fmt::format("DELETE FROM justinlinks WHERE metadataRecID IN ({})", list));
      checkpoint("remove: batch written");
      conn.execute("COMMIT");
    } catch (...) {
      // SQLite may have rolled back by itself after some errors, and ROLLBACK then fails. That
      // second error is swallowed so the caller gets the first one, which tells the real cause.
      try {
        conn.execute("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
    // Moved on only after COMMIT, so an exception leaves done.removed at the end of the last whole
    // batch.
    at += n;
    done.removed = at;
    checkpoint("remove: batch");
  }
  core::emit_search_status(app, "Final Checks", 100, "Records successfully removed");
}

std::unordered_set<std::string> paths_still_in_use(const database::Database& db,
                                                   const std::unordered_set<std::string>& paths) {
  std::unordered_set<std::string> used;
  if (paths.empty() || !db.pool) return used;
  auto conn = db.pool->acquire();
  // One pass over the table with a hash lookup per row, in place of a query per path, so the cost
  // hardly depends on how many paths are asked about.
  Statement st(conn.get(), fmt::format("SELECT FilePath FROM {}", database::kRecordTable));
  while (st.step()) {
    // Rows whose path is NULL or isn't stored as text can't name a listed file.
    if (st.column_type(0) != SQLITE_TEXT) continue;
    std::string_view p = st.column_text(0);
    // The text read from the statement is valid only until the next step, so it is the caller's
    // own string that is copied into the answer.
    if (auto it = paths.find(std::string(p)); it != paths.end()) used.insert(*it);
  }
  return used;
}

// Progress stands at 10 once the files are checked and moves from there to 100 as they are
// handled. Files that don't pass the check are counted neither as failures nor as skipped, and
// just the log shows how many there were.
DisposalReport dispose_files(const core::AppHandle& app, const std::vector<std::string>& files, const FileDisposal& disposal,
                             const std::optional<std::unordered_set<std::string>>& allowed) {
  DisposalReport report;
  core::emit_search_status(app, "Audio File Management", 70, stage_message(disposal));
  core::log::info(kFileTarget, "Removing Files");
  core::report_status(app, "Removing Files", 0, "Preparing to remove files... Checking Validity");

  std::vector<std::string> listed;
  listed.reserve(files.size());
  for (const auto& f : files) {
    // Without a set, each listed file passes. Otherwise a file outside it is logged and counted as
    // skipped, which is not a failure.
    if (allowed && !allowed->count(f)) {
      core::log::info(kFileTarget, "Leaving {} where it is: no removed record held it alone", f);
      ++report.skipped;
      continue;
    }
    listed.push_back(f);
  }
  std::vector<std::string> disposal_list;
  for (const auto& f : listed) {
    disposal_list.push_back(f);
    // A split recording is several files behind one record, so leaving the partners would strand
    // part of it on disk. One listed half of a two-file set gives two entries here. The comparison
    // below keeps the listed file from being entered twice.
    if (auto set = audio::find_split_partners(f)) {
      for (const auto& p : *set)
        if (p.native() != f) disposal_list.push_back(p.native());
    }
  }
  if (disposal_list.size() > listed.size())
    core::log::info(kFileTarget, "Removing Files: {} split partner files go with their records",
              disposal_list.size() - listed.size());

  const auto valid = check_files_parallel(disposal_list);
  core::log::info(kFileTarget, "Valid files to process: {}/{}", valid.size(), disposal_list.size());
  core::report_status(app, "Removing Files", 10, fmt::format("Processing {} valid files", valid.size()));
  if (valid.empty()) {
    core::report_status(app, "Removing Files", 100, "No files to process");
    return report;
  }
  const std::size_t n = valid.size();
  switch (disposal.kind) {
    case FileDisposal::Kind::Keep:
      core::report_status(app, "Removing Files", 100, "File removal complete");
      return report;
    case FileDisposal::Kind::Trash: {
      std::vector<fs::path> paths(valid.begin(), valid.end());
      // The answers line up with paths by index, and an empty text means that the file was moved.
      const auto errors = platform::move_each_to_trash(paths);
      std::vector<std::string> failed;
      for (std::size_t i = 0; i < n; ++i) {
        if (errors[i].empty())
          ++report.disposed;
        else
          failed.push_back(fmt::format("{}: {}", valid[i], errors[i]));
      }
      checkpoint("dispose: trashed");
      if (failed.empty()) {
        core::log::info(kFileTarget, "Successfully moved all files to trash");
        core::report_status(app, "Removing Files", 100, "All files moved to trash");
        return report;
      }
      const std::string& first = errors[0].empty() ? failed.front() : errors[0];
      core::log::error(kFileTarget, "Failed to move files to trash: {}", fmt::join(failed, "; "));
      core::report_status(app, "Removing Files", 100, fmt::format("Error moving files to trash: {}", first));
      std::string list = fmt::format("{}", fmt::join(failed, "\n"));
      // A single failure is given as it is, and several get a count and a line each. If 3 of 10
      // files fail, the text lists those 3 and ends with "(7 other files were moved to the
      // Trash)".
      std::string detail = failed.size() == 1 ? failed.front()
                                              : fmt::format("{} files stayed where they were:\n{}", failed.size(), list);
      if (report.disposed > 0) detail += fmt::format("\n({} other files were moved to the Trash)", report.disposed);
      // One permission failure among them is enough to mark the whole message as a permission
      // error.
      bool permission = false;
      for (const auto& f : failed) permission = permission || is_permission_problem(f);
      throw RunError(permission ? fmt::format("PERMISSION_ERROR: Failed to delete files: {}", detail)
                                : fmt::format("File operation failed: {}", detail));
    }
    case FileDisposal::Kind::Delete:
      for (std::size_t i = 0; i < n; ++i) {
        // Whole-number steps from 10 upwards: four files report 10, 32, 55 and 77, and 100 follows
        // after the loop.
        const std::uint64_t p = 10 + i * 90 / n;
        core::report_status(app, "Removing Files", p, fmt::format("Permanently deleting: {}/{}", i + 1, n));
        if (::remove(valid[i].c_str()) != 0) {
          // errno is read straight after the failed call, because logging or reporting could
          // overwrite it.
          const std::string err = audio::system_error_text(errno);
          core::log::error(kFileTarget, "Failed to remove file {}: {}", valid[i], err);
          core::report_status(app, "Removing Files", p, fmt::format("Warning: Failed to delete: {}", valid[i]));
          report.failures.push_back(failure_text(valid[i], fmt::format("couldn't be deleted ({})", err)));
        } else {
          core::log::debug(kFileTarget, "Successfully deleted file: {}", valid[i]);
          ++report.disposed;
        }
        checkpoint("dispose: deleted");
      }
      core::report_status(app, "Removing Files", 100, "File removal complete");
      return report;
    case FileDisposal::Kind::Archive: {
      const std::string folder = disposal.folder.string();
      core::log::info(kFileTarget, "Archiving files to: {}", folder);
      core::report_status(app, "Removing Files", 10, fmt::format("Archiving {} files to: {}", n, folder));
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t p = 10 + i * 90 / n;
        const std::string& file = valid[i];
        core::report_status(app, "Removing Files", p, fmt::format("Archiving file {}/{}", i + 1, n));
        const fs::path dest = archive_destination(disposal.folder, file);
        // An answer holds the error text, and no value means the file was moved. A failure is
        // noted and the loop goes on with the next file.
        if (auto err = move_file(file, dest)) {
          core::log::error(kFileTarget, "Failed to archive {} to {}: {}", file, dest.string(), *err);
          core::report_status(app, "Removing Files", p, fmt::format("Error archiving: {}", file_name_of(file)));
          report.failures.push_back(failure_text(file, fmt::format("couldn't be archived ({})", *err)));
        } else {
          core::log::debug(kFileTarget, "Successfully archived: {} -> {}", file, dest.string());
          core::report_status(app, "Removing Files", p, fmt::format("Archived: {}", file_name_of(file)));
          ++report.disposed;
        }
        checkpoint("dispose: archived");
      }
      core::report_status(app, "Removing Files", 100, "File removal complete");
      return report;
    }
  }
  return report;
}

// Does nothing when no store is open. Saved data is a by-product of the files, so no problem here
// is passed on to the caller.
void forget_gone_files(const core::AppHandle& app, const std::vector<std::string>& files, const FileDisposal& disposal) {
  auto pool = store::orvan_pool(app);
  if (!pool) return;
  std::vector<std::string> keys;
  if (disposal.kind != FileDisposal::Kind::Keep) {
    // The disk decides, not the disposal report: a file that couldn't be deleted keeps its saved
    // data, and one that was gone before the run loses it too. The path is tested as given but
    // looked up in its NFC form, since the same name can be spelled with different Unicode
    // sequences.
    for (const auto& f : files)
      if (store::path_missing(f)) keys.push_back(store::nfc_path_string(f));
  }
  try {
    auto n = store::forget_saved_paths(*pool, keys);
    core::log::info("orvan_lib::commands", "Forgot saved audio data for {} removed files", n);
  } catch (const std::exception& e) {
    // The files and rows are dealt with by now, so a failure here is logged and the run still
    // counts as a success.
    core::log::warn("orvan_lib::commands", "Could not forget saved audio data for removed files: {}", e.what());
  }
}

}  // namespace orvane::processing
