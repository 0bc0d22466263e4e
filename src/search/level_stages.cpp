/*
 * Runs the search stages that need the sound itself: dual mono, silence with trimming, and
 * downsampling. Each one collects pointers to the records, has scan_records read the files, joins
 * the fresh results with those saved in the store, and then changes the tags in place. Scan
 * results belong to records by index, so the list given to the scan must be used in the same order
 * afterwards. A failed or cancelled scan leaves as SearchFailure before the stage has changed a
 * tag.
 */
#include "search/level_stages.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

#include "analysis/content_scan.h"
#include "core/log.h"
#include "core/progress.h"
#include "search/drive_check.h"
#include "store/orvan_state.h"
#include "store/saved_rows.h"
#include "store/sqlite.h"

namespace orvane::search {

namespace {

constexpr const char* kTarget = "orvan_lib::search";

using records::FileRecord;

// The records of the search in group order, as the scan reads them.
std::vector<records::FileRecord*> record_refs(records::RecordGroups& groups) {
  // The pointers lead into the groups' own vectors, so no group may grow, shrink or be reordered
  // while a stage holds them.
  std::vector<records::FileRecord*> out;
  for (auto& g : groups)
    for (auto& r : g) out.push_back(&r);
  return out;
}

// The pool travels with the result because the stages look up saved values after the scan. It can
// be null, so each lookup tests it first.
struct Scanned {
  analysis::ContentScanResult result;
  std::shared_ptr<store::Pool> pool;
};

// Scans the records; throws SearchFailure with the scan's error or "Aborted".
Scanned scan_records(StageContext& ctx, const std::vector<records::FileRecord*>& refs, const char* stage,
                     analysis::AudioScanMode mode) {
  // The scan gets slim copies with just the fields set here, in the order of refs; result i
  // therefore belongs to refs[i].
  std::vector<records::FileRecord> flat;
  flat.reserve(refs.size());
  for (const records::FileRecord* r : refs) {
    records::FileRecord c;
    c.path = r->path;
    // The disk path is added only where it differs from the record's path.
    if (const std::string disk = records::disk_path(*r); disk != r->path) c.column_values.set(records::kDiskPathColumn, disk);
    c.duration = r->duration;
    c.channels = r->channels;
    c.samplerate = r->samplerate;
    c.algorithms = r->algorithms;
    flat.push_back(std::move(c));
  }
  analysis::ContentScanOptions options;
  options.batch_size = ctx.prefs.batch_size;
  options.save_seconds = ctx.prefs.save_seconds;
  options.fetch_waveforms = ctx.prefs.fetch_waveforms;
  analysis::ScanReporter rep;
  // The callbacks hold references to this function's arguments, so the reporter must not be used
  // after the function returns.
  rep.begin_stage = [&](const std::string& name) { core::begin_stage(ctx.app, name); };
  rep.set_weight = [](const std::string& name, double w) { core::set_stage_weight(name, w); };
  rep.status = [&](std::uint64_t p, const std::string& t) { core::emit_search_status(ctx.app, stage, p, t); };
  rep.detail = [&](std::uint64_t p, const std::string& t) { core::report_status(ctx.app, stage, p, t); };
  Scanned s;
  s.pool = store::orvan_pool(ctx.app);
  auto out = analysis::scan_audio_content(flat, stage, *ctx.db.cancel, options, s.pool.get(), mode, rep);
  if (auto* error = std::get_if<std::string>(&out)) throw SearchFailure(*error);
  // A result that arrives after the user cancelled is thrown away whole, so the stage marks
  // nothing from it.
  if (ctx.db.cancel->load()) throw SearchFailure(kAborted);
  s.result = std::get<analysis::ContentScanResult>(std::move(out));
  return s;
}

// Tests tags, not the disk. The Offline tag is set by mark_offline_unscanned, so the stages call
// that before they rely on this answer.
bool unreadable(const records::FileRecord& r) {
  return r.algorithms.contains(records::Algorithm::InvalidPath) || r.algorithms.contains(records::Algorithm::Offline);
}

// Saved outlines of unchanged files, then this scan's fresh ones over them.
std::unordered_map<std::string, std::vector<std::uint8_t>> outline_map(
    const Scanned& s, const std::vector<records::FileRecord*>& refs) {
  // Keyed by the signature's key, so records that share a file share one outline.
  std::unordered_map<std::string, std::vector<std::uint8_t>> map;
  std::vector<store::FileSignature> present;
  for (std::size_t i = 0; i < refs.size() && i < s.result.signatures.size(); ++i)
    if (s.result.signatures[i] && !unreadable(*refs[i])) present.push_back(*s.result.signatures[i]);
  if (s.pool) {
    try {
      map = store::load_saved_levels(*s.pool, present);
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Level lookup failed: {}", e.what());
      // A failed lookup is not fatal: the map starts empty and the stage goes on with what this
      // scan measured.
      map.clear();
    }
  }
  // Runs after the lookup so that a fresh outline replaces a saved one under the same key.
  for (std::size_t i = 0; i < refs.size() && i < s.result.level_outlines.size(); ++i)
    if (s.result.signatures[i] && s.result.level_outlines[i])
      map[s.result.signatures[i]->key] = *s.result.level_outlines[i];
  return map;
}

// A file counts as read when the scan gave it a signature.
std::vector<bool> read_flags(const analysis::ContentScanResult& r) {
  std::vector<bool> read;
  read.reserve(r.signatures.size());
  for (const auto& s : r.signatures) read.push_back(s.has_value());
  return read;
}

bool trim_supported(const std::string& path) {
  const auto dot = path.find_last_of('.');
  // A slash after the last dot means the dot belongs to a folder: "/takes.old/kick" has no
  // extension.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  // The unsigned char parameter matters, since tolower is undefined for negative values, which
  // bytes above 127 can be as plain char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == "wav" || ext == "wave" || ext == "aif" || ext == "aiff" || ext == "flac";
}

}  // namespace

// Picks candidates, gathers their verdicts from the store and then from the scan, and writes one
// to each record. Codes are 0 for not dual mono, 1 for dual mono and 2 for unable to check.
void run_dual_mono_stage(StageContext& ctx) {
  core::emit_search_status(ctx.app, "Dual Mono Search", 0, "Performing Dual Mono Search");
  core::log::info(kTarget, "Starting Dual Mono Search");
  auto refs = record_refs(ctx.db.records);
  Scanned s = scan_records(ctx, refs, "Dual Mono Search", analysis::AudioScanMode::LevelsAndDualMono);
  mark_offline_unscanned(ctx.db.records, read_flags(s.result));
  core::begin_stage(ctx.app, "Checking channels");
  core::emit_search_status(ctx.app, "Dual Mono Search", 96, "Checking channels");
  core::report_status(ctx.app, "Dual Mono Search", 0, "Checking channels");

  // Files the store already holds as dual mono, with the size and time they had then. It serves
  // only to let records with one channel or none become candidates below.
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> saved_dual;
  if (s.pool) {
    try {
      auto conn = s.pool->acquire();
      store::Statement st = conn->prepare("SELECT path, size, mtime_ns FROM files WHERE dual_mono = 1");
      while (st.step()) saved_dual[st.text(0)] = {st.int64(1), st.int64(2)};
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Dual mono list failed: {}", e.what());
      saved_dual.clear();
    }
  }
  const auto& sigs = s.result.signatures;
  std::vector<std::optional<store::FileSignature>> candidates(refs.size());
  for (std::size_t i = 0; i < refs.size() && i < sigs.size(); ++i) {
    if (!sigs[i] || unreadable(*refs[i])) continue;
    if (refs[i]->channels > 1) {
      // More than one channel is enough to be a candidate. Other records need a saved dual mono
      // verdict whose size and modification time still match the file.
      candidates[i] = sigs[i];
    } else if (auto it = saved_dual.find(sigs[i]->key);
               it != saved_dual.end() && it->second.first == static_cast<std::int64_t>(sigs[i]->size) &&
               it->second.second == sigs[i]->mtime_ns) {
      candidates[i] = sigs[i];
    }
  }
  std::unordered_map<std::string, std::uint8_t> verdicts;
  if (s.pool) {
    // Points into candidates, which is not resized after this.
    std::vector<const store::FileSignature*> present;
    for (const auto& c : candidates)
      if (c) present.push_back(&*c);
    try {
      auto conn = s.pool->acquire();
      // Asked in batches because one statement takes a limited number of paths. The last batch can
      // be shorter, so the placeholder list is made to its size.
      for (std::size_t b = 0; b < present.size(); b += store::kPathsPerStatement) {
        const std::size_t e = std::min(present.size(), b + store::kPathsPerStatement);
        store::Statement st = conn->prepare(
            fmt::format("SELECT path, size, mtime_ns, dual_mono FROM files\n             WHERE dual_mono IS NOT NULL "
                        "AND path IN ({})",
                        store::sql_placeholder_list(e - b)));
        std::unordered_map<std::string_view, const store::FileSignature*> wanted;
        for (std::size_t i = b; i < e; ++i) {
          // SQLite numbers its parameters from 1, and each batch starts again there.
          st.bind(static_cast<int>(i - b + 1), present[i]->key);
          wanted[present[i]->key] = present[i];
        }
        while (st.step()) {
          std::string key = st.text(0);
          const auto it = wanted.find(key);
          const std::int64_t v = st.int64(3);
          // A path match alone is not enough: a row for another size or time describes an earlier
          // state of the file. Codes outside 0 to 2 are passed over as well.
          if (it == wanted.end() || st.int64(1) != static_cast<std::int64_t>(it->second->size) ||
              st.int64(2) != it->second->mtime_ns || v < 0 || v > 2)
            continue;
          verdicts[std::move(key)] = static_cast<std::uint8_t>(v);
        }
      }
    } catch (const std::exception& e) {
      core::log::warn(kTarget, "Dual mono lookup failed: {}", e.what());
      // Batches read before the failure are dropped too, leaving only the scan's own codes.
      verdicts.clear();
    }
  }
  // Fresh codes win over saved ones. A code above 2 is no verdict and leaves a saved one in place.
  for (std::size_t i = 0; i < candidates.size() && i < s.result.dual_mono_codes.size(); ++i)
    if (candidates[i] && s.result.dual_mono_codes[i] <= 2) verdicts[candidates[i]->key] = s.result.dual_mono_codes[i];

  std::uint64_t dual = 0, not_dual = 0, unable = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    records::FileRecord& r = *refs[i];
    std::optional<std::uint8_t> v;
    if (candidates[i])
      if (auto it = verdicts.find(candidates[i]->key); it != verdicts.end()) v = it->second;
    // Both "unable" and no verdict at all are stored as 2.
    r.dual_mono = v && *v <= 1 ? *v : 2;
    if (v && *v == 1) {
      r.algorithms.insert(records::Algorithm::DualMono);
      ++dual;
    } else {
      r.algorithms.remove(records::Algorithm::DualMono);
      // Records without a verdict are in none of the three counts, so the logged numbers can add
      // up to less than the records searched.
      if (v) ++(*v == 0 ? not_dual : unable);
    }
  }
  core::log::info(kTarget, "Dual mono search: {} dual mono, {} not, {} unable to check", dual, not_dual, unable);
  core::report_status(ctx.app, "Dual Mono Search", 100, "Checking channels");
  // Must stay last: the candidate test above skips files by this tag.
  for (auto& g : ctx.db.records)
    for (auto& r : g) r.algorithms.remove(records::Algorithm::InvalidPath);
}

// Works on an outline with one level byte for each 0.1 s. Measures the quiet run at each end and,
// if asked, the gaps between sounds, takes off the padding to be left, and returns nothing when
// too little remains. Amounts are in seconds.
std::optional<TrimAmounts> trim_amounts(const analysis::LevelOutline& o, float t, double pad, bool with_gaps) {
  const auto& lv = o.levels;
  const std::size_t n = lv.size();
  const double d = o.duration;
  const auto quiet = [&](std::uint8_t b) { return analysis::level_byte_db(b) <= t; };
  std::size_t h = 0;
  while (h < n && quiet(lv[h])) ++h;
  // Capped at the duration because the last block can be a partial one.
  const double head = std::min(d, static_cast<double>(h) * 0.1);
  std::size_t k = 0;
  while (k < n && quiet(lv[n - 1 - k])) ++k;
  // Measured back from the true end, not by counting blocks. With 10.05 s in 101 blocks and 11
  // quiet ones at the end, sound stops at 9.0 s and the tail is 1.05 s, not 1.1 s.
  const double tail = k == 0 ? 0.0 : (k == n ? d : d - static_cast<double>(n - k) * 0.1);
  // Quiet through the whole duration leaves no sound to trim around. Written as a negation, the
  // test also stops a duration that is zero or not a number.
  if (!(d > head)) return std::nullopt;
  TrimAmounts a;
  // The padding stays in the file: 1.2 s of quiet with 0.25 s of padding gives 0.95 s to cut, and
  // a run shorter than the padding gives 0.
  a.head = std::max(0.0, head - pad);
  a.tail = std::max(0.0, tail - pad);
  // A gap has sound on both sides and so keeps the padding twice: 1.0 s with 0.25 s of padding
  // adds 0.5 s. Gaps with less than 0.05 s left over add nothing.
  if (with_gaps)
    for (const double g : analysis::silent_gaps(lv, t))
      if (g - 2 * pad >= 0.05) a.gaps += g - 2 * pad;
  if (a.head + a.tail + a.gaps < 0.05) return std::nullopt;
  return a;
}

// One scan serves two independent checks, trimming and silence; both read the same outline and
// threshold setting.
void run_silent_and_trim_stage(StageContext& ctx) {
  const records::Enabled& en = ctx.enabled;
  const bool digital = en.silent_db <= -150.0;
  // With minus infinity as the threshold, only blocks with no signal at all count as quiet.
  const float t = digital ? -std::numeric_limits<float>::infinity() : static_cast<float>(en.silent_db);
  // A negative padding would cut into sound, so it counts as 0.
  const double pad = std::max(0.0, en.trim_pad);
  core::emit_search_status(ctx.app, "Dead Air", 0, "Looking for silent files");
  core::log::info(kTarget, "Starting Silent Files search ({})",
            digital ? std::string("digital silence only") : fmt::format("peak at or below {} dB", en.silent_db));
  auto refs = record_refs(ctx.db.records);
  Scanned s = scan_records(ctx, refs, "Dead Air", analysis::AudioScanMode::LevelsAndDualMono);
  core::begin_stage(ctx.app, "Checking levels");
  core::emit_search_status(ctx.app, "Dead Air", 96, "Checking levels");
  core::report_status(ctx.app, "Dead Air", 0, "Checking levels");
  mark_offline_unscanned(ctx.db.records, read_flags(s.result));
  const auto outlines = outline_map(s, refs);

  std::uint64_t checked = 0, trimmed = 0, silent = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    records::FileRecord& r = *refs[i];
    // Cleared before the tests that skip a record, so a file that cannot be judged this time does
    // not keep an old mark.
    r.algorithms.remove(records::Algorithm::Silent);
    r.algorithms.remove(records::Algorithm::TrimSilence);
    if (i >= s.result.signatures.size() || !s.result.signatures[i] || unreadable(r)) continue;
    const auto it = outlines.find(s.result.signatures[i]->key);
    if (it == outlines.end()) continue;
    const auto outline = analysis::decode_level_outline(it->second);
    if (!outline) continue;
    ++checked;
    if (en.trim)
      if (auto a = trim_amounts(*outline, t, pad, en.trim_gaps)) {
        ++trimmed;
        r.algorithms.insert(records::Algorithm::TrimSilence);
        // Head, tail and gaps in that order, for example "0.95,0.00,0.50".
        r.column_values.set("__orvan_trim", fmt::format("{:.2f},{:.2f},{:.2f}", a->head, a->tail, a->gaps));
      }
    if (en.silent) {
      // Digital silence asks for a peak of minus infinity and not for one below the setting, so a
      // very faint file is not marked. Otherwise a peak equal to the setting counts as silent.
      const bool is_silent = digital ? std::isinf(outline->peak_dbfs) && outline->peak_dbfs < 0
                                     : static_cast<double>(outline->peak_dbfs) <= en.silent_db;
      if (is_silent) {
        ++silent;
        r.algorithms.insert(records::Algorithm::Silent);
        r.algorithms.remove(records::Algorithm::Keep);
        // A file of digital silence is stored as "-inf".
        r.column_values.set("__orvan_peak", fmt::format("{}", static_cast<double>(outline->peak_dbfs)));
      }
    }
  }
  if (en.trim)
    core::log::info(kTarget, "Trim: {} of {} checked files have more than {} s of silence {}", trimmed, checked, pad,
              en.trim_gaps ? "at an end or between sounds" : "at an end");
  core::log::info(kTarget, "Silent Files: {} of {} checked files marked", silent, checked);
  core::emit_search_status(ctx.app, "Dead Air", 100, fmt::format("{} silent files found", silent));
  core::report_status(ctx.app, "Dead Air", 100, "Checking levels");
}

// Scans only records with a high sample rate, measures how far up their sound reaches, and marks
// those that a lower rate can hold. The target rate and the bandwidth go into a column.
void run_downsample_stage(StageContext& ctx) {
  const float level = static_cast<float>(ctx.enabled.downsample_level);
  core::emit_search_status(ctx.app, "Downsample", 0, "Looking for files to downsample");
  core::log::info(kTarget, "Starting Downsample search (sound is anything over {} dB)", level);
  std::vector<records::FileRecord*> candidates;
  // A 48000 Hz file stays out and an 88200 Hz file goes in. From here on, scan results are indexed
  // by candidates and not by all records.
  for (records::FileRecord* r : record_refs(ctx.db.records))
    if (r->samplerate > 48'100) candidates.push_back(r);
  Scanned s = scan_records(ctx, candidates, "Downsample", analysis::AudioScanMode::LevelsAndBands);
  core::begin_stage(ctx.app, "Checking levels");
  core::emit_search_status(ctx.app, "Downsample", 96, "Checking sample rates");
  core::report_status(ctx.app, "Downsample", 0, "Checking sample rates");
  // Goes over all records, not just the candidates, so marks are also removed from files that no
  // longer qualify.
  for (auto& g : ctx.db.records)
    for (auto& r : g) {
      r.algorithms.remove(records::Algorithm::Downsample);
      r.column_values.erase("__orvan_downsample");
    }
  for (std::size_t i = 0; i < candidates.size() && i < s.result.signatures.size(); ++i)
    if (!s.result.signatures[i] && !candidates[i]->algorithms.contains(records::Algorithm::InvalidPath)) {
      // mark_offline_unscanned works on groups, and the read flags here cover candidates only.
      // Each unread candidate is therefore checked as a copy in a group of its own, and only the
      // Offline tag is carried back.
      records::RecordGroups one{{*candidates[i]}};
      mark_offline_unscanned(one, {false});
      if (one[0][0].algorithms.contains(records::Algorithm::Offline)) candidates[i]->algorithms.insert(records::Algorithm::Offline);
    }
  const auto outlines = outline_map(s, candidates);
  // Counts files for each pair of current and target rate, for the log line. The ordered map keeps
  // that line sorted by rate.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> rates;
  std::uint64_t measured = 0, marked = 0;
  for (std::size_t i = 0; i < candidates.size() && i < s.result.signatures.size(); ++i) {
    records::FileRecord& r = *candidates[i];
    if (!s.result.signatures[i] || unreadable(r)) continue;
    const auto it = outlines.find(s.result.signatures[i]->key);
    if (it == outlines.end()) continue;
    const auto outline = analysis::decode_level_outline(it->second);
    if (!outline || !outline->bands || outline->bands->band_max.empty()) continue;
    // Counted before the format test, so the log's total includes measured files whose extension
    // rules out marking.
    ++measured;
    if (!trim_supported(r.path)) continue;
    const auto target = analysis::downsample_target_rate(*outline->bands, level);
    if (!target) continue;
    const std::uint32_t bandwidth = analysis::effective_bandwidth_khz(*outline->bands, level);
    ++marked;
    ++rates[{outline->bands->sample_rate, *target}];
    r.algorithms.insert(records::Algorithm::Downsample);
    // Target rate first, then the bandwidth in kHz, for example "48000,18".
    r.column_values.set("__orvan_downsample", fmt::format("{},{}", *target, bandwidth));
  }
  std::vector<std::string> summary;
  // Whole-number division shortens the rates, so 88200 appears as 88k; three files going from
  // 96000 to 48000 read "3 96k→48k".
  for (const auto& [pair, count] : rates)
    summary.push_back(fmt::format("{} {}k\u2192{}k", count, pair.first / 1000, pair.second / 1000));
  core::log::info(kTarget, "Downsample: {} of {} measured files can come down ({})", marked, measured,
            fmt::join(summary, ", "));
  core::emit_search_status(ctx.app, "Downsample", 100, fmt::format("{} files can be downsampled", marked));
  core::report_status(ctx.app, "Downsample", 100, "Checking sample rates");
}

}  // namespace orvane::search
