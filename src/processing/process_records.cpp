/*
 * Checks a request, then carries it out as one run under the application-state lock, which is held
 * until the run returns or throws. Refusals come first, so a request that can't work changes
 * nothing. After that the run may switch guard->db to a fresh copy and swap in a writing pool, and
 * the later steps use whatever guard->db then holds. Finished work is noted in a Ledger, and a
 * step that fails puts those notes into the RunError it ends with. Failures of single files don't
 * stop the run but travel back in the RemoveResult, which the registered command turns into JSON.
 */
#include "processing/process_records.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unordered_set>

#include "core/log.h"
#include "audio/codecs/codec_registry.h"
#include "audio/split/split_sets.h"
#include "core/progress.h"
#include "processing/commit_staged.h"
#include "processing/conversion_steps.h"
#include "processing/disposal_lookups.h"
#include "processing/record_removal.h"
#include "processing/metadata_commands.h"
#include "processing/safety_copy.h"
#include "search/outcome.h"

namespace orvane::processing {

namespace {

constexpr std::string_view kTarget = "orvan_lib::commands";

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// What a run has done so far, for the text of a failure part way.
struct Ledger {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  // The entries are joined with semicolons into one sentence, so they are short phrases without a
  // full stop. With "2 files trimmed" and "1 record removed" noted, the text ends "Already done
  // before this failure: 2 files trimmed; 1 record removed."
  std::string after(std::string message) const {
    if (lines.empty()) return message + "\n\nNothing had been changed yet.";
    return fmt::format("{}\n\nAlready done before this failure: {}.", message, fmt::join(lines, "; "));
  }
};

std::string debug_list(const std::vector<audio::DualMono>& list) {
  std::vector<std::string> parts;
  for (const auto& d : list) parts.push_back(fmt::format("DualMono {{ id: {}, path: \"{}\" }}", d.id, d.path));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// A single file that is mono already was converted by an earlier run that
// stopped before its row was written: only the row is left to do.
bool already_mono(const std::string& path) {
  // A file that belongs to a split set answers false before its channels are looked at, because
  // one channel is normal there and says nothing about an earlier run. A file that can't be read
  // also answers false and so takes the ordinary conversion path, where its error can be reported.
  try {
    if (audio::find_split_partners(path)) return false;
    auto codec = audio::codec_for_path(path);
    return codec && codec->info(path).channels == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// Keep is refused only when there are files to convert, so a request with an empty list may carry
// it. An unset choice passes too, since it later becomes Trash.
bool refuses_keep(const std::optional<FileDisposal>& d, std::size_t count) {
  return count > 0 && d && d->kind == FileDisposal::Kind::Keep;
}

// A relative folder would be resolved against the process's working directory, so the files could
// land somewhere the user never chose.
void check_archive(const FileDisposal& d) {
  if (d.kind == FileDisposal::Kind::Archive && (d.folder.empty() || !d.folder.is_absolute()))
    throw RunError(fmt::format("The archive folder \"{}\" is not a full path; choose the archive folder again",
                               d.folder.string()));
}

// A permission failure is thrown with its prefix at the front and sends no status event. Any other
// failure first sets the stage to 100 with the message, so the stage doesn't stay open. Both texts
// end with the ledger's account.
[[noreturn]] void step_failed(const core::AppHandle& app, const Ledger& ledger, std::string_view main_stage,
                              std::string message) {
  if (is_permission_error(message)) throw RunError(ledger.after(std::string(kPermissionPrefix) + message));
  core::emit_search_status(app, main_stage, 100, message);
  throw RunError(ledger.after(std::move(message)));
}


// The open database is read through reading connections; a run that changes
// records writes through a pool of its own, and the database reads through
// a reading pool again once the run is over.
class WritingPool {
 public:
  // With needed false or no pool open, nothing is swapped and the destructor does nothing. If
  // connecting throws, the assignment hasn't happened and db.pool is still the reading pool.
  WritingPool(database::Database& db, bool needed) : db_(db) {
    if (!needed || !db.pool) return;
    try {
      db.pool = database::connect_database(db.url, database::SqliteAccess::write);
    } catch (const std::exception& e) {
      std::string text = fmt::format("Failed to open the database for writing: {}", e.what());
      if (is_permission_problem(text)) throw RunError(std::string(kPermissionPrefix) + text);
      throw RunError(text);
    }
    writing_ = true;
  }
  ~WritingPool() {
    if (!writing_) return;
    // The reading pool is opened before the writing one is closed, so a failed open still leaves a
    // working pool in place. The catch also matters because an exception that leaves a destructor
    // ends the program.
    try {
      auto reading = database::connect_database(db_.url);
      db_.pool->close();
      db_.pool = std::move(reading);
    } catch (const std::exception&) {
      // Keeps the writing pool: the database stays usable.
    }
  }
  WritingPool(const WritingPool&) = delete;
  WritingPool& operator=(const WritingPool&) = delete;

 private:
  // Held by reference, so the Database must outlive this object and must not be replaced by
  // another while the writing pool is in use.
  database::Database& db_;
  bool writing_ = false;
};

}  // namespace

// Throws for whatever ends the run and returns normally when only single files failed. Callers
// therefore have to look at failed and disposal_failed in the result as well.
RemoveResult process_records(const core::AppHandle& app, database::SharedAppState& state, const RemoveRequest& req) {
  // Refusals before anything is locked or touched.
  const std::size_t trims = req.trims ? req.trims->size() : 0;
  const std::size_t downsamples = req.downsamples ? req.downsamples->size() : 0;
  if (refuses_keep(req.dual_mono_originals, req.strip_dual_mono ? req.dual_mono.size() : 0) ||
      refuses_keep(req.trim_originals, trims) || refuses_keep(req.downsample_originals, downsamples))
    throw RunError(
        "The originals of converted files can't be kept where they are: the new version takes their place. Choose "
        "Trash, Archive or Delete for the originals.");
  // Originals with no choice given go to the Trash, which can still be undone by hand.
  const FileDisposal dual_mono_originals = req.dual_mono_originals.value_or(FileDisposal::trash());
  const FileDisposal trim_originals = req.trim_originals.value_or(FileDisposal::trash());
  const FileDisposal downsample_originals = req.downsample_originals.value_or(FileDisposal::trash());
  // An archive folder is checked only where files will go to it, so a stale folder kept for an
  // unused option doesn't block the run.
  if (!req.files.empty()) check_archive(req.delete_files);
  if (req.strip_dual_mono && !req.dual_mono.empty()) check_archive(dual_mono_originals);
  if (trims > 0) check_archive(trim_originals);
  if (downsamples > 0) check_archive(downsample_originals);

  core::log::info(kTarget, "Removing Records");
  core::log::info(kTarget, "Dual Mono: {}", debug_list(req.dual_mono));
  auto guard = database::lock_app_state(state);
  // Dropped before any change, so results that name removed or converted records can't outlive the
  // run, even one that fails later.
  guard->last_search.reset();
  core::report_status(app, "Starting", 0, "Nothing to report here...");

  Ledger ledger;
  RemoveResult result;

  // A run on files only changes no records, so it makes no copy even when one is asked for.
  if (req.clone && !req.files_only) {
    core::emit_search_status(app, "Database Cloning", 20, "Creating Safety Copy of Current Database...");
    std::string copy;
    try {
      auto source = database::url_path(guard->db.url);
      if (!source) throw SafetyCopyError("Invalid database URL: cannot extract file path", false);
      copy = make_safety_copy(*source, req.clone_tag);
    } catch (const SafetyCopyError& e) {
      std::string text = fmt::format("Failed to create database clone: {}", e.what());
      if (e.permission() || is_permission_problem(text)) throw RunError(std::string(kPermissionPrefix) + text);
      core::emit_search_status(app, "Database Cloning", 100, text);
      throw RunError(text);
    }
    // The copy is opened in a local object first. If that fails, guard->db still holds the
    // original database and the application can go on using it.
    database::Database next;
    try {
      next.open("sqlite://" + copy, false);
    } catch (const std::exception& e) {
      std::string text = fmt::format("Failed to create database clone: Failed to initialize database: {}", e.what());
      if (is_permission_problem(text)) throw RunError(std::string(kPermissionPrefix) + text);
      core::emit_search_status(app, "Database Cloning", 100, text);
      throw RunError(text);
    }
    // From here the row updates and removals go to the copy, and the original keeps its rows as
    // they were. The ledger says so, because after a later failure the user is working in a
    // different database file.
    guard->db = std::move(next);
    ledger.add(fmt::format("the safety copy {} was made and is now the open database", copy));
  }

  // Must come after the switch to the copy, because it swaps the pool of whatever database
  // guard->db holds at this point. It is declared after guard and so destroyed before it, which
  // means the reading pool is back before the lock is released. This also happens when a step
  // throws.
  WritingPool writing(guard->db, !req.files_only);

  // New versions left ready by a run that stopped before placing them.
  std::vector<std::string> converting;
  for (const auto& d : req.dual_mono) converting.push_back(d.path);
  if (req.trims)
    for (const auto& d : *req.trims) converting.push_back(d.path);
  if (req.downsamples)
    for (const auto& d : *req.downsamples) converting.push_back(d.path);
  // Runs before the conversions, so a file whose new version was ready but not yet in place isn't
  // converted a second time. The answered paths are kept as plain strings to compare with the
  // request's paths.
  const auto recovered = finish_interrupted_commits(converting);
  std::unordered_set<std::string> recovered_paths;
  for (const auto& p : recovered) recovered_paths.insert(p.native());

  if (req.strip_dual_mono) {
    core::emit_search_status(app, "Dual Mono Processing", 0, "Stripping Dual Mono Records...");
    // Ids whose audio is mono already and that need only their row updated. The recovered paths
    // are tried first, which spares opening those files to count channels.
    std::vector<std::uint64_t> already;
    for (const auto& d : req.dual_mono)
      if (recovered_paths.count(d.path) || already_mono(d.path)) already.push_back(d.id);
    // Declared outside the try so that the files converted before an exception are still known in
    // the catch. The ledger then says that their rows weren't updated, for example "3 files
    // converted to mono (their rows still say stereo)". The trim and downsample steps below work
    // the same way.
    DualMonoStep step;
    try {
      run_dual_mono_step(app, guard->db, req.dual_mono, dual_mono_originals, req.files_only, already, step);
    } catch (const std::exception& e) {
      if (!step.converted.empty())
        ledger.add(fmt::format("{} converted to mono (their rows still say stereo)", plural(step.converted.size(), "file", "files")));
      step_failed(app, ledger, "Dual Mono Processing", fmt::format("Failed to strip dual mono records: {}", e.what()));
    }
    result.converted = std::move(step.converted);
    result.failed = std::move(step.failed);
    if (!result.converted.empty()) ledger.add(fmt::format("{} converted to mono", plural(result.converted.size(), "file", "files")));
    core::emit_search_status(app, "Dual Mono Processing", 100, "Dual Mono Records Stripped");
  }

  if (trims > 0) {
    core::emit_search_status(app, "Trimming Silence", 0, "Trimming silence at heads and tails...");
    audio::TrimRequest settings;
    // Settings the request leaves out get their defaults here: a threshold of -60 dB, a pad of 0.5
    // and no gap trimming.
    settings.threshold_db = req.trim_db.value_or(-60.0);
    settings.pad = req.trim_pad.value_or(0.5);
    settings.gaps = req.trim_gaps.value_or(false);
    TrimStep step;
    try {
      run_trim_step(app, guard->db, *req.trims, settings, trim_originals, req.files_only, step);
    } catch (const std::exception& e) {
      if (!step.trimmed.empty())
        ledger.add(fmt::format("{} trimmed (their rows still give the old lengths)", plural(step.trimmed.size(), "file", "files")));
      step_failed(app, ledger, "Trimming Silence", fmt::format("Failed to trim files: {}", e.what()));
    }
    result.trimmed = std::move(step.trimmed);
    result.untrimmed = step.untrimmed;
    // Appended and not assigned, because the list may already hold failures of the dual-mono step.
    result.failed.insert(result.failed.end(), step.failed.begin(), step.failed.end());
    if (!result.trimmed.empty()) ledger.add(fmt::format("{} trimmed", plural(result.trimmed.size(), "file", "files")));
    core::emit_search_status(app, "Trimming Silence", 100, "Silence trimmed");
  }

  if (downsamples > 0) {
    core::emit_search_status(app, "Downsampling", 0, "Converting files to lower sample rates...");
    DownsampleStep step;
    try {
      run_downsample_step(app, guard->db, *req.downsamples, downsample_originals, req.files_only, recovered_paths, step);
    } catch (const std::exception& e) {
      if (!step.downsampled.empty())
        ledger.add(fmt::format("{} downsampled (their rows still give the old rates)",
                               plural(step.downsampled.size(), "file", "files")));
      step_failed(app, ledger, "Downsampling", fmt::format("Failed to downsample files: {}", e.what()));
    }
    result.downsampled = std::move(step.downsampled);
    result.failed.insert(result.failed.end(), step.failed.begin(), step.failed.end());
    if (!result.downsampled.empty())
      ledger.add(fmt::format("{} downsampled", plural(result.downsampled.size(), "file", "files")));
    core::emit_search_status(app, "Downsampling", 100, "Files downsampled");
  }

  // Unset means that dispose_files may touch every listed file, as in a run on files only. A set,
  // even an empty one, limits it to the paths inside.
  std::optional<std::unordered_set<std::string>> allowed;
  if (!req.files_only) {
    // The rows have to go before the check of paths still in use, or the removed records would
    // count as users of their own files. If records 5 and 9 both name a.wav, removing 5 alone
    // leaves the file in place, while removing both lets it go.
    RemovedRecords removed;
    try {
      remove_records_from_db(app, guard->db, req.records, removed);
    } catch (const std::exception& e) {
      // The count covers committed batches. With 20000 ids and a failure in the second batch, the
      // text says "12321 of 20000 records removed".
      if (removed.removed > 0)
        ledger.add(fmt::format("{} of {} records removed", removed.removed, req.records.size()));
      step_failed(app, ledger, "Record Removal", fmt::format("Failed to remove records: {}", e.what()));
    }
    if (!req.records.empty()) ledger.add(fmt::format("{} removed", plural(req.records.size(), "record", "records")));
    core::emit_search_status(app, "Record Removal", 100, "Records Removed Successfully");
    // A file that a remaining record still holds stays where it is, whatever
    // the list says.
    if (req.delete_files.kind != FileDisposal::Kind::Keep && !req.files.empty()) {
      std::unordered_set<std::string> listed(req.files.begin(), req.files.end());
      // When it isn't known which files are still used, the run stops here and doesn't risk taking
      // a file from a remaining record.
      try {
        const auto used = paths_still_in_use(guard->db, listed);
        for (const auto& u : used) listed.erase(u);
      } catch (const std::exception& e) {
        throw RunError(ledger.after(fmt::format(
            "Failed to check which files remaining records still use, so no file was disposed of: {}", e.what())));
      }
      allowed = std::move(listed);
    }
  }

  DisposalReport disposal;
  try {
    disposal = dispose_files(app, req.files, req.delete_files, allowed);
  } catch (const RunError& e) {
    throw RunError(ledger.after(e.what()));
  }
  result.disposal_failed = std::move(disposal.failures);

  // Has to follow the disposal, because it looks at the disk to see which files are gone.
  forget_gone_files(app, req.files, req.delete_files);

  core::log::info(kTarget, "Remove Ended");
  core::emit_search_status(app, "Final Checks", 100, "Success!");
  core::report_status(app, "Final Checks", 100, " Removal is complete");
  // The address of the database that is open now, which is the copy when one was made, so the
  // caller can follow the switch.
  result.db = guard->db.url;
  return result;
}

void register_processing_commands(core::CommandTable& table) {
  table.add_raw_json("remove_records", core::CommandMode::Task, [](const core::AppHandle& app, const core::CommandArgs& args) {
    auto state = core::require_state<database::SharedAppState>(app, "remove_records");
    // Read outside the try, so a malformed argument leaves with its own error type. Only a
    // RunError from the run itself is turned into a CommandError, with its text unchanged.
    const RemoveRequest request = read_remove_request(args);
    try {
      return to_json(process_records(app, *state, request)).dump();
    } catch (const RunError& e) {
      throw core::CommandError(e.what());
    }
  });
  register_metadata_commands(table);
}

}  // namespace orvane::processing
