/*
 * Drives a search by changing one `Database` in place: each step reads and tags `db.records`,
 * while the groups worth keeping go into a separate outcome. Failures and cancels leave by
 * exception, so a step runs only if those before it ended normally. The audio stages are functions
 * installed from outside and kept behind a mutex; a search works on its own copy of them. Progress
 * weights start as fixed guesses and are set again once the records are counted.
 */
#include "search/pipeline.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "core/progress.h"
#include "search/folder_records.h"
#include "database/gather.h"
#include "search/compare.h"
#include "search/drive_check.h"
#include "search/grouping.h"

namespace orvane::search {

namespace {
constexpr const char* kCommands = "orvan_lib::commands";

std::mutex g_stages_mutex;
AudioStages g_stages;  // guarded by g_stages_mutex

// Returns a copy, so the mutex is not held while a stage runs and a later install cannot swap
// functions under a running search.
AudioStages installed_stages() {
  std::lock_guard lock(g_stages_mutex);
  return g_stages;
}

bool any_audio(const records::Enabled& e) { return e.waveform || e.dual_mono || e.silent || e.trim || e.downsample; }

// Throwing unwinds the whole pipeline, so callers need no check of their own after this.
void cancel_point(const database::Database& db) {
  if (db.cancel->load()) {
    core::log::info(kCommands, "Aborting search - early exit");
    throw SearchFailure(kAborted);
  }
}

std::size_t record_count(const records::RecordGroups& groups) {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.size();
  return n;
}
}  // namespace

// Replaces the whole set: a function left empty in `stages` takes away one installed earlier.
void install_audio_stages(AudioStages stages) {
  std::lock_guard lock(g_stages_mutex);
  g_stages = std::move(stages);
}

// The pipeline looks stages up by these texts when it begins one or sets its weight, so a name
// changed here must change there too. A search with only `basic` on lists 3 + 0.5 + 2 + 20 + 3 =
// 28.5 in weights.
std::vector<std::pair<std::string, double>> search_stage_list(const records::Enabled& e) {
  std::vector<std::pair<std::string, double>> s;
  s.emplace_back("Gathering records", 3.0);
  s.emplace_back("Checking drives", 0.5);
  if (e.dbcompare) s.emplace_back("Comparing", 5.0);
  if (e.basic) {
    s.emplace_back("Grouping records", 2.0);
    s.emplace_back("Marking duplicates", 20.0);
  }
  if (any_audio(e)) {
    for (const char* name : {"Checking files", "Preparing saved audio data", "Checking for moved files",
                             "Loading saved audio data", "Reading audio"})
      s.emplace_back(name, 1.0);
  }
  if (e.waveform) {
    s.emplace_back("Comparing audio", 10.0);
    s.emplace_back("Marking audio duplicates", 1.0);
  }
  if (e.dual_mono) s.emplace_back("Checking channels", 1.0);
  if (e.silent || e.trim || e.downsample) s.emplace_back("Checking levels", 2.0);
  s.emplace_back("Finishing", 3.0);
  return s;
}

std::optional<std::string> missing_audio_stages(const records::Enabled& e) {
  const AudioStages stages = installed_stages();
  // Named as the Search menu names the searches.
  std::vector<std::string> missing;
  // Dead Air and Trim share one function, so without it a search that enables both names both.
  if (e.dual_mono && !stages.dual_mono) missing.emplace_back("Dual Mono");
  if (e.silent && !stages.silent_and_trim) missing.emplace_back("Dead Air");
  if (e.trim && !stages.silent_and_trim) missing.emplace_back("Trim");
  if (e.downsample && !stages.downsample) missing.emplace_back("Downsample");
  if (e.waveform && !stages.similarity) missing.emplace_back("Similarity");
  if (missing.empty()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Joins the names as a sentence would: three give "Dual Mono, Dead Air or Trim", two give
    // "Dual Mono or Trim", one stands alone.
    if (i) list += i + 1 == missing.size() ? " or " : ", ";
    list += missing[i];
  }
  return fmt::format(
      "This build of Orvane can't read audio yet, so it can't run a {} search. Choose another search in the Search "
      "menu; your results are kept.",
      list);
}

SearchOutcome run_search_pipeline(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled,
                                  const records::Preferences& prefs, const std::optional<std::vector<std::string>>& folders,
                                  SnapshotTexts texts) {
  // Both refusals come before gathering, so a refused search has not touched `db.records`.
  if (auto refusal = missing_audio_stages(enabled)) throw SearchFailure(*refusal);
  if (enabled.basic && prefs.match_criteria.empty()) throw SearchFailure(kNoMatchCriteria);
  const AudioStages stages = installed_stages();

  SearchOutcome outcome = EmptyOutcome{};
  core::begin_stage(app, "Gathering records");
  if (folders) {
    core::emit_search_status(app, "Reading Folders", 0, "Finding the audio files in your folders...");
    try {
      search::gather_folder_records(db, *folders, enabled, prefs, app);
    } catch (const std::exception& e) {
      throw SearchFailure(e.what());
    }
  } else {
    core::emit_search_status(app, "Starting", 0, "Gathering records from database...");
    core::report_status(app, "Starting", 0, "Gathering records from database...");
    try {
      database::gather_database_records(db, enabled, prefs, app);
    } catch (const std::exception& e) {
      // A search over records that were never read would answer "no
      // duplicates": the failure is the answer (unless it came from a cancel).
      cancel_point(db);
      core::log::warn(kCommands, "Gathering records failed: {}", e.what());
      throw SearchFailure(e.what());
    }
  }
  cancel_point(db);

  // A double, so that the divisions below keep their fractions: 5500 records give "Checking files"
  // a weight of 0.5, not 0.
  const double n = static_cast<double>(record_count(db.records));
  // Only searches with `invalidpath` on or over folders get the extra share per record: 22000
  // records make it 3 + 2 = 5.
  if (enabled.invalidpath || folders) core::set_stage_weight("Gathering records", 3.0 + n / 11000);
  // These are set whichever checks are on, so some of the names may not be in this search's stage
  // list.
  core::set_stage_weight("Checking files", n / 11000);
  core::set_stage_weight("Preparing saved audio data", 0.01);
  core::set_stage_weight("Checking for moved files", n / 500000);
  core::set_stage_weight("Loading saved audio data", n / 100000);
  core::set_stage_weight("Reading audio", 0.01);
  core::set_stage_weight("Comparing audio", n / 8000);
  core::set_stage_weight("Marking duplicates", n / 30000);

  // Comes after gathering because it works on the records' drives, and before the checks so that a
  // refusal ends the search early.
  if (auto refusal = probe_drive_permissions(app, db.records)) throw SearchFailure(*refusal);
  if (enabled.dbcompare) run_compare(app, db, enabled, prefs);
  cancel_point(db);

  if (enabled.basic) outcome = find_duplicate_groups(app, db, enabled, prefs, texts);

  StageContext ctx{app, db, enabled, prefs};
  // The same test as `cancel_point` without its log line. It follows each scan so that the next
  // one doesn't start on a cancelled search.
  auto after_scan = [&] {
    if (db.cancel->load()) throw SearchFailure(kAborted);
  };
  // Calling an empty std::function would throw; this relies on the refusal at the top for every
  // enabled stage being present.
  if (enabled.dual_mono) {
    stages.dual_mono(ctx);
    after_scan();
  }
  if (enabled.silent || enabled.trim) {
    stages.silent_and_trim(ctx);
    after_scan();
  }
  if (enabled.downsample) {
    stages.downsample(ctx);
    after_scan();
  }
  cancel_point(db);

  if (enabled.waveform) {
    // When duplicate grouping ran as well, the audio outcome replaces its groups in the returned
    // value.
    if (auto audio = stages.similarity(ctx)) outcome = std::move(*audio);
    // A cancelled similarity stage hands back no outcome: the search ends as
    // cancelled, never as one that found nothing.
    cancel_point(db);
  }

  // Reached only by a folder search that produced no outcome and still has its records in one
  // group, for example one with just `dual_mono` on.
  if (folders && std::holds_alternative<EmptyOutcome>(outcome) && db.records.size() == 1)
    split_into_single_groups(db.records);

  report_offline_drives(app, db.records);
  return outcome;
}

}  // namespace orvane::search
