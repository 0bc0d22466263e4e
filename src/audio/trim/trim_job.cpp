/*
 * Trims the audio behind one record and turns the outcome into a success, a failure text or a note
 * that nothing was cut. trim_job looks for split partners and then runs either trim_single or
 * trim_split_set inside run_isolated. A split set is searched once as a whole, and its regions are
 * then imposed on each file so the channels stay aligned. Results shared between records go into
 * the context under its locks.
 */
#include "audio/trim/trim_job.h"

#include <fmt/format.h>

#include <cmath>

#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/file_isolation.h"
#include "audio/split/split_sets.h"
#include "audio/trim/sound_regions.h"
#include "audio/trim/trim_file.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

struct Trimmed {
  TrimStats stats;
  std::vector<StagedPair> staged;
};

std::optional<Trimmed> trim_single(const std::string& path, const TrimRequest& s) {
  auto out = trim_file(path, s.gaps, nullptr, s.threshold_db, s.pad);
  if (!out) return std::nullopt;
  return Trimmed{out->stats, {{path, out->staged}}};
}

// Every file of the set cut at the frames where the set as a whole is silent;
// all files are staged or none is.
std::optional<Trimmed> trim_split_set(const std::vector<fs::path>& files, const TrimRequest& s) {
  // The channels of all files are loaded together, because a frame may be cut only where the whole
  // set allows it.
  auto [rate, channels] = load_split_set(files);
  const std::uint64_t frames = shortest_channel(channels);
  auto regions =
      find_planar_sound_regions(channels, frames, rate, amplitude_threshold(s.threshold_db), s.pad, s.gaps);
  // The decoded samples are no longer needed once the regions are known, so they are let go before
  // the files are rewritten.
  channels.clear();
  if (!regions) return std::nullopt;

  Trimmed result;
  for (const auto& file : files) {
    std::optional<TrimOutcome> out;
    try {
      out = trim_file(file, s.gaps, &*regions, s.threshold_db, s.pad);
    } catch (const AudioError& e) {
      // Removes what earlier files of the set staged; the failing file is not in the list, as it
      // is added only after success. The cause goes to the log, the shorter text to the caller.
      remove_staged(result.staged);
      core::log::warn("orvan_lib::database", "Trim of {} failed: {}", file.string(), e.what());
      throw AudioError(fmt::format("{} (split set left as it was)", file.string()));
    } catch (...) {
      remove_staged(result.staged);
      throw;
    }
    // Leaving one file uncut would put it out of step with its partners, so the whole set fails.
    if (!out) {
      remove_staged(result.staged);
      throw AudioError(fmt::format("{}: nothing to cut in this file of the split set (set left as it was)",
                                   file.string()));
    }
    result.staged.push_back({file, out->staged});
  }
  result.stats = trim_stats(*regions, frames, rate);
  return result;
}

}  // namespace

std::optional<ConversionResult> trim_job(TrimJobContext& ctx, const DualMono& record) {
  const std::string& path = record.path;
  report_job_start(ctx.app, ctx.progress, ctx.total, "Trimming Silence", path);
  if (!file_attributes_readable(path)) return ConversionResult::failure(record.id, fmt::format("{}: file not found", path));

  const TrimRequest settings = ctx.settings;
  const auto partners = find_split_partners(path);
  auto outcome = run_isolated(path, [&]() -> std::optional<Trimmed> {
    return partners ? trim_split_set(*partners, settings) : trim_single(path, settings);
  });
  if (!outcome.ok()) return ConversionResult::failure(record.id, fmt::format("{}: {}", path, outcome.error()));
  // Two layers are tested: ok() tells whether the work failed, the optional inside whether
  // anything was cut.
  if (!outcome.value()) {
    ctx.untrimmed.fetch_add(1);
    std::lock_guard lock(ctx.untrimmed_mutex);
    ctx.untrimmed_ids.push_back(record.id);
    return std::nullopt;
  }
  Trimmed& t = *outcome.value();
  core::log::info("orvan_lib::database", "Trimmed {}: {:.2f} s from the head, {:.2f} s from the tail, {:.2f} s of gaps", path,
            t.stats.head_seconds, t.stats.tail_seconds, t.stats.gap_seconds);
  {
    // Each map has its own lock, held in its own scope, so no two are held at once and no lock
    // order is needed.
    std::lock_guard lock(ctx.durations_mutex);
    ctx.durations[record.id] = t.stats.kept_seconds;
  }
  {
    std::lock_guard lock(ctx.frames_mutex);
    ctx.frames[record.id] = t.stats.kept_frames;
  }
  return ConversionResult::success(record.id, std::move(t.staged));
}

}  // namespace orvane::audio
