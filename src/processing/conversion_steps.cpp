/*
 * Runs three kinds of conversion, multi-mono to mono, silence trimming and downsampling, and
 * brings the database rows in line with the changed files. Each step sends its records through
 * convert_in_chunks, which stages one chunk in parallel and commits it before the next begins;
 * then cached pictures are forgotten and the rows are updated in one transaction. Files therefore
 * change before rows do, and a stop in between leaves rows behind their files, which the trim and
 * downsample steps look for on a later run. The out parameter is filled before the rows are
 * written, so it keeps the results when that write throws.
 */
#include "processing/conversion_steps.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "store/file_signature.h"
#include "core/log.h"
#include "core/progress.h"
#include "processing/strip_job.h"
#include "audio/trim/trim_job.h"
#include "processing/checkpoint.h"
#include "processing/disposal_lookups.h"
#include "processing/picture_caches.h"
#include "processing/rows_behind.h"
#include "store/orvan_state.h"
#include "store/saved_rows.h"

namespace orvane::processing {

using database::Statement;

namespace {

constexpr std::string_view kTarget = "orvan_lib::database";

// Runs the statements of `work` in one transaction on a connection of the
// database's pool; rolls back and rethrows on failure.
template <class Work>
void in_transaction(const database::Database& db, Work work) {
  // The connection is held for as long as work runs. BEGIN IMMEDIATE takes SQLite's write lock at
  // once, so a competing writer shows up here rather than midway through the updates.
  auto conn = db.pool->acquire();
  conn.execute("BEGIN IMMEDIATE");
  try {
    work(conn.get());
    // At this point the files are in place but the rows are not committed, so a stop here loses
    // only the row changes.
    checkpoint("convert: rows written");
    conn.execute("COMMIT");
  } catch (...) {
    // An error from ROLLBACK itself is dropped, so that the throw below passes on the first
    // failure, the one that tells what went wrong.
    try {
      conn.execute("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// ", _Dirty = 1" when the record table has Soundminer's dirty mark, so the
// changed records show under Database › Show Dirty as the user is told.
std::string dirty_mark(sqlite3* conn) {
  // The answer is spliced into the SET list of an UPDATE, hence its leading comma. A table without
  // the column gets an empty string, because naming a missing column would make the statement
  // fail.
  Statement st(conn, fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = '_Dirty'", database::kRecordTable));
  return st.step() ? ", _Dirty = 1" : "";
}

// A job of one chunk: at most one outcome per record.
template <class Record, class Job>
std::vector<StepOutcome> run_chunk(const Record* first, std::size_t n, Job& job) {
  // Each job writes only the slot of its own index, so the workers need no lock for it and the
  // outcomes keep the order of the records however the threads finish. A job that answers nothing
  // leaves its slot empty and is dropped below.
  std::vector<std::optional<StepOutcome>> slots(n);
  tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { slots[i] = job(first[i]); });
  std::vector<StepOutcome> out;
  out.reserve(n);
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

// The chunk loop: the job over each chunk in parallel (results in chunk
// order), then the chunk committed.
template <class Record, class Job>
std::vector<CommitResult> convert_in_chunks(const std::vector<Record>& records, const FileDisposal& originals, Job job) {
  std::vector<CommitResult> results;
  for (std::size_t at = 0; at < records.size(); at += kConversionChunk) {
    // The last chunk may be short: if the chunk size were 100, 250 records would go as 100, 100
    // and 50.
    const std::size_t n = std::min(kConversionChunk, records.size() - at);
    auto outcomes = run_chunk(records.data() + at, n, job);
    checkpoint("convert: chunk staged");
    // Committing inside the loop limits the staged files waiting beside their originals to those
    // of one chunk. Results need not follow the record order within a chunk, so callers match the
    // successes by id.
    commit_staged(std::move(outcomes), originals, results);
  }
  return results;
}

// The new value of a converted record's row, bound first.
void bind_new_value(Statement& st, const TrimRow& row) { st.bind_text(1, row.duration); }
// Both overloads fill parameter 1. finish_conversion_step binds the frames to 2 and the record id
// to 3, so the placeholders of its UPDATE must keep that order.
void bind_new_value(Statement& st, const DownsampleRow& row) { st.bind_int64(1, row.rate); }

// The end of a step that changed files and their lengths: Soundminer's
// pictures of the converted files (the items whose ids are in `converted`)
// are forgotten; unless only the files are converted, the rows that
// `rows_of` answers get their new `column` and TotalFrames in one
// transaction; then the step reports what it did.
template <class Item, class RowsOf>
void finish_conversion_step(const core::AppHandle& app, const database::Database& db, bool files_only,
                            const std::vector<Item>& items, const std::unordered_set<std::uint64_t>& converted,
                            std::string_view column, RowsOf rows_of, std::string_view stage,
                            const std::string& summary) {
  std::vector<std::string> paths;
  for (const auto& item : items)
    if (converted.count(item.id)) paths.push_back(item.path);
  // This comes before the row check and does not depend on it: the files have changed even when no
  // row is to be written.
  forget_soundminer_cached_pictures(paths);

  if (!converted.empty() && !files_only && db.pool) {
    // rows_of is called only once rows are known to be wanted, and before the transaction opens,
    // so the write lock is not held while it works.
    const auto rows = rows_of();
    in_transaction(db, [&](sqlite3* conn) {
      Statement st(conn, fmt::format("UPDATE {} SET {} = ?, TotalFrames = ?{} WHERE recid = ?", database::kRecordTable,
                                     column, dirty_mark(conn)));
      for (const auto& row : rows) {
        bind_new_value(st, row);
        st.bind_int64(2, static_cast<std::int64_t>(row.frames));
        st.bind_int64(3, static_cast<std::int64_t>(row.id));
        st.step();
        // One prepared statement serves all the rows, and SQLite refuses new bindings until it has
        // been reset.
        st.reset();
      }
    });
    checkpoint("convert: rows");
  }
  core::report_status(app, stage, 100, summary);
}

}  // namespace

// Records in already_converted are not converted again but count as converted, so their signatures
// are saved and their rows updated along with the new ones. A failure to save signatures is only
// logged, while a failure to write the rows is reported and rethrown.
DualMonoStep run_dual_mono_step(const core::AppHandle& app, const database::Database& db,
                                const std::vector<audio::DualMono>& records, const FileDisposal& originals,
                                bool files_only, const std::vector<std::uint64_t>& already_converted,
                                DualMonoStep& out) {
  core::log::info(kTarget, "Cleaning up multi-mono files");
  core::log::info(kTarget, "{} Records Found", records.size());
  const std::unordered_set<std::uint64_t> done_before(already_converted.begin(), already_converted.end());
  std::vector<audio::DualMono> todo;
  for (const auto& r : records)
    if (!done_before.count(r.id)) todo.push_back(r);

  processing::StripJobContext ctx;
  ctx.total = todo.size();
  ctx.app = app;
  ctx.disposal = originals;
  auto results = convert_in_chunks(todo, originals, [&](const audio::DualMono& r) -> std::optional<StepOutcome> {
    return processing::strip_dual_mono_job(ctx, r);
  });
  out.converted.assign(already_converted.begin(), already_converted.end());
  for (auto& r : results) {
    if (r.done) {
      out.converted.push_back(r.id);
    } else {
      core::log::error(kTarget, "Strip multi-mono failed for {}", r.text);
      out.failed.push_back(std::move(r.text));
    }
  }
  core::log::info(kTarget, "SUMMARY: Total: {}, Successful: {}, Failed: {}", records.size(), out.converted.size(),
            out.failed.size());

  const std::unordered_set<std::uint64_t> converted(out.converted.begin(), out.converted.end());
  std::vector<std::string> paths;
  for (const auto& r : records)
    if (converted.count(r.id)) paths.push_back(r.path);

  if (auto pool = store::orvan_pool(app)) {
    // Signatures are read only now, after the new versions took their originals' places, so they
    // describe the converted files. A file that yields no signature is left out.
    std::vector<store::DualMonoRow> rows;
    for (const auto& p : paths)
      if (auto sig = store::file_signature(p)) rows.push_back({sig->key, sig->size, sig->mtime_ns, 0});
    try {
      store::save_dual_mono_results(*pool, rows);
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Could not record converted files in orvan.sqlite: {}", e.what());
    }
  }
  forget_soundminer_cached_pictures(paths);

  if (!out.converted.empty() && !files_only) {
    try {
      // Thrown inside the try block so that a missing pool is reported to the user in the same way
      // as a failed update.
      if (!db.pool) throw database::config_error("No database connection available");
      const std::uint64_t total = out.converted.size();
      in_transaction(db, [&](sqlite3* conn) {
        const std::string dirty = dirty_mark(conn);
        // Each id gets its own placeholder, 3 ids giving "?,?,?", and goes in batches because
        // SQLite limits the parameters of one statement. The batches share the transaction, so a
        // failure in a later one undoes the earlier ones too.
        for (std::size_t at = 0; at < out.converted.size(); at += kChannelUpdateBatch) {
          const std::size_t n = std::min(kChannelUpdateBatch, out.converted.size() - at);
          std::string marks;
          for (std::size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
          Statement st(conn, fmt::format("{} WHERE recid IN ({})",
                                         fmt::format("UPDATE {} SET Channels = 1{} ", database::kRecordTable, dirty), marks));
          for (std::size_t i = 0; i < n; ++i)
            st.bind_int64(static_cast<int>(i + 1), static_cast<std::int64_t>(out.converted[at + i]));
          st.step();
          // Progress counts the ids handled so far: 50 of 200 reports 25 percent.
          const std::uint64_t done = at + n;
          core::emit_search_status(app, "Updating Channel Metadata", done * 100 / total,
                                  fmt::format("{}: {}/{}", "Updating Channel Metadata", done, total));
        }
      });
      checkpoint("convert: rows");
      core::emit_search_status(app, "Stripping Multi-Mono", 100,
                              fmt::format("Updated {} records to mono", out.converted.size()));
    } catch (const std::exception& e) {
      core::report_status(app, "Stripping Multi-Mono", 100, fmt::format("Error updating database: {}", e.what()));
      throw;
    }
  }
  core::report_status(app, "Stripping Multi-Mono", 100,
                     fmt::format("Converted {} files to mono, {} failures", out.converted.size(), out.failed.size()));
  return out;
}

TrimStep run_trim_step(const core::AppHandle& app, const database::Database& db, const std::vector<audio::DualMono>& records,
                       const audio::TrimRequest& settings, const FileDisposal& originals, bool files_only,
                       TrimStep& out) {
  core::log::info(kTarget, "Trimming silence: {} files, below {} dB, keeping {} s{}", records.size(), settings.threshold_db,
            settings.pad, settings.gaps ? ", gaps too" : "");
  audio::TrimJobContext ctx;
  ctx.total = records.size();
  ctx.app = app;
  ctx.settings = settings;
  auto results = convert_in_chunks(records, originals, [&](const audio::DualMono& r) -> std::optional<StepOutcome> {
    return audio::trim_job(ctx, r);
  });
  std::vector<std::pair<std::uint64_t, double>> done;
  {
    std::lock_guard lock(ctx.durations_mutex);
    for (auto& r : results) {
      if (r.done) {
        auto it = ctx.durations.find(r.id);
        // A length the job did not store reads as 0 instead of failing the step.
        const double seconds = it == ctx.durations.end() ? 0.0 : it->second;
        out.trimmed.push_back({r.id, seconds});
        done.emplace_back(r.id, seconds);
      } else {
        core::log::error(kTarget, "Trim failed for {}", r.text);
        out.failed.push_back(std::move(r.text));
      }
    }
  }
  out.untrimmed = ctx.untrimmed.load();

  // A file with nothing to cut may have been trimmed by an earlier run that
  // stopped before it wrote the row: such rows are written from the file
  // and the record counts as trimmed.
  if (!files_only && db.pool && out.untrimmed > 0) {
    std::unordered_set<std::uint64_t> uncut;
    {
      std::lock_guard lock(ctx.untrimmed_mutex);
      uncut.insert(ctx.untrimmed_ids.begin(), ctx.untrimmed_ids.end());
    }
    std::vector<std::pair<std::uint64_t, std::string>> check;
    // erase answers 1 only the first time an id is met, so a record listed twice is compared once.
    for (const auto& r : records)
      if (uncut.erase(r.id)) check.emplace_back(r.id, r.path);
    std::vector<RowBehind> behind;
    try {
      // When the comparison fails, behind stays empty: the files remain counted as unchanged and
      // the step goes on.
      behind = rows_behind_files(db, check, RowColumns::Length);
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Could not compare the rows of untrimmed files with their files: {}", e.what());
    }
    std::lock_guard lock(ctx.frames_mutex);
    for (const auto& b : behind) {
      out.trimmed.push_back({b.id, b.file.seconds()});
      done.emplace_back(b.id, b.file.seconds());
      ctx.frames[b.id] = b.file.frames;
    }
    // These records move from unchanged to trimmed, so 5 unchanged with 2 behind leaves 3. The min
    // keeps the unsigned count from wrapping below zero.
    out.untrimmed -= std::min<std::uint64_t>(out.untrimmed, behind.size());
    if (!behind.empty())
      core::log::info(kTarget, "Trim: {} files were trimmed by an earlier run that stopped before writing their rows; their "
                "rows are written from the files", behind.size());
  }
  core::log::info(kTarget, "Trim: {} trimmed, {} unchanged, {} failed", out.trimmed.size(), out.untrimmed, out.failed.size());

  std::unordered_set<std::uint64_t> trimmed_ids;
  for (const auto& t : out.trimmed) trimmed_ids.insert(t.id);
  finish_conversion_step(
      app, db, files_only, records, trimmed_ids, "Duration",
      [&] {
        // The lock taken for the merge above ended with its block, so the mutex can be taken again
        // here.
        std::lock_guard lock(ctx.frames_mutex);
        return trimmed_id_seconds(done, ctx.frames);
      },
      "Trimming Silence", fmt::format("Trimmed {} files, {} failures", out.trimmed.size(), out.failed.size()));
  return out;
}

// Sorts the jobs three ways. Those whose row is behind the file only get their row written; those
// in converted_before without such a row are skipped and count as neither downsampled nor failed;
// the rest are converted.
DownsampleStep run_downsample_step(const core::AppHandle& app, const database::Database& db,
                                   const std::vector<audio::DownsampleJob>& jobs, const FileDisposal& originals,
                                   bool files_only, const std::unordered_set<std::string>& converted_before,
                                   DownsampleStep& out) {
  core::log::info(kTarget, "Downsampling {} files", jobs.size());
  std::atomic<std::uint64_t> started{0};
  audio::DownsampleResults rates;

  // A file already at (or below) its new rate may have been converted by an
  // earlier run that stopped before it wrote the row: a row that disagrees
  // with the file is written from it and the record counts as downsampled.
  // The others go to the job as before (which tells the user the file is
  // already at that rate), except those this run finished placing.
  std::vector<std::pair<std::uint64_t, std::string>> settled;
  std::unordered_set<std::uint64_t> settled_ids;
  for (const auto& j : jobs) {
    // Paths in converted_before are accepted without reading the file. For the others, a job for
    // 48000 settles a file at 44100 or 48000 but not one at 96000, and a file whose facts cannot
    // be read goes on to the job.
    if (converted_before.count(j.path)) {
      settled.emplace_back(j.id, j.path);
    } else if (auto facts = read_file_facts(j.path); facts && facts->sample_rate <= j.rate) {
      settled.emplace_back(j.id, j.path);
    }
  }
  // settled lists only candidates. If the comparison fails or is not made, behind stays empty and
  // no row is written from a file found at its rate.
  std::vector<RowBehind> behind;
  if (!files_only && db.pool && !settled.empty()) {
    try {
      behind = rows_behind_files(db, settled, RowColumns::Rate);
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Could not compare the rows of files already at their rate with their files: {}", e.what());
    }
  }
  for (const auto& b : behind) settled_ids.insert(b.id);
  std::vector<audio::DownsampleJob> todo;
  for (const auto& j : jobs) {
    if (settled_ids.count(j.id)) continue;
    if (converted_before.count(j.path)) {
      core::log::info(kTarget, "{} was downsampled by an earlier run that stopped; it is not converted again", j.path);
      continue;
    }
    todo.push_back(j);
  }
  if (!behind.empty())
    core::log::info(kTarget, "Downsample: {} files were converted by an earlier run that stopped before writing their "
              "rows; their rows are written from the files", behind.size());

  const std::uint64_t total = todo.size();
  auto results = convert_in_chunks(todo, originals, [&](const audio::DownsampleJob& j) -> std::optional<StepOutcome> {
    auto outcome = audio::downsample_job(j, j.id, started, total, app, rates);
    if (!outcome.ok()) return audio::ConversionResult::failure(j.id, outcome.error());
    return audio::ConversionResult::success(j.id, std::move(outcome.value().files));
  });
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(rates.mutex);
    for (const auto& b : behind) {
      // Entered among the jobs' own results, so that downsampled_id_rate is given converted and
      // recovered records in one map.
      rates.entries[b.id] = {b.file.sample_rate, b.file.frames};
      out.downsampled.push_back({b.id, b.file.sample_rate});
      ids.push_back(b.id);
    }
    for (auto& r : results) {
      if (!r.done) {
        core::log::error(kTarget, "Downsample failed for {}", r.text);
        out.failed.push_back(std::move(r.text));
        continue;
      }
      auto it = rates.entries.find(r.id);
      // A rate missing from the entries is reported as 0, and the record still counts as
      // downsampled.
      out.downsampled.push_back({r.id, it == rates.entries.end() ? 0u : it->second.first});
      ids.push_back(r.id);
    }
  }
  core::log::info(kTarget, "Downsample: {} converted, {} failed", out.downsampled.size(), out.failed.size());

  const std::unordered_set<std::uint64_t> done(ids.begin(), ids.end());
  finish_conversion_step(
      app, db, files_only, jobs, done, "SampleRate",
      [&] {
        std::lock_guard lock(rates.mutex);
        return downsampled_id_rate(ids, rates.entries);
      },
      "Downsampling", fmt::format("Downsampled {} files, {} failures", out.downsampled.size(), out.failed.size()));
  return out;
}

}  // namespace orvane::processing
