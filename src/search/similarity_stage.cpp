/*
 * Groups records by their sound and rebuilds the record groups from the matches. The preferences
 * are first turned into settings that choose between grouping by audio hash and comparing
 * fingerprints. The records are then flattened into one list, and a record's position there is its
 * identity in the scan results, the groups found and the marking slots, so the list must keep its
 * order in between. A stop before marking puts the records back and returns nothing; a scan error
 * puts them back and throws.
 */
#include "search/similarity_stage.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "analysis/content_scan.h"
#include "analysis/similarity.h"
#include "core/log.h"
#include "core/progress.h"
#include "search/grouping.h"
#include "search/keeper.h"
#include "search/level_stages.h"
#include "store/orvan_state.h"

namespace orvane::search {

namespace {

constexpr const char* kTarget = "orvan_lib::audio::content";
constexpr const char* kStage = "Similarity Search";

std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SimilaritySettings similarity_settings(const records::Preferences& prefs) {
  SimilaritySettings s;
  const bool similar = prefs.waveform_search_type == records::WaveformSearchType::Similar;
  s.group_tag = similar ? records::Algorithm::SimilarAudio : records::Algorithm::Waveforms;
  // The threshold is a percentage and the limit an error rate: 90 gives 0.1, while 30 would give
  // 0.7 and is capped at 0.5. The other search types use a fixed 0.05.
  s.limit = similar ? std::min(0.5, std::max(0.0, 1.0 - prefs.similarity_threshold / 100.0)) : 0.05;
  if (std::isnan(s.limit)) s.limit = 0.0;
  s.subset = prefs.subset_search || prefs.waveform_search_type == records::WaveformSearchType::Subset;
  // A similar search takes mode 0 even with subset search on; there the subset flag alone asks for
  // clips. Mode 2 is the one that groups by hash without comparing fingerprints.
  s.scan_mode = similar ? 0 : (s.subset ? 1 : 2);
  // Flip depth and weak bits are spent only on limits looser than 0.05: a threshold of 90 gets
  // them, one of 98 does not.
  s.flip_depth = similar && s.limit > 0.05 ? 2 : 0;
  s.weak_bits = similar && s.limit > 0.05 ? (prefs.similar_careful ? 8 : 3) : 0;
  return s;
}

std::string similarity_percent(double ber) {
  // Rounds down, so audio that differs slightly never reads as 100: a rate of 0.0004 gives 999.6,
  // then 999 tenths, then 99.9.
  const double tenths = std::clamp(std::floor((1.0 - ber) * 1000.0), 0.0, 1000.0);
  return fmt::format("{}", tenths / 10.0);
}

std::optional<SearchOutcome> run_similarity_stage(StageContext& ctx) {
  const records::Preferences& prefs = ctx.prefs;
  const SimilaritySettings s = similarity_settings(prefs);
  const bool similar = prefs.waveform_search_type == records::WaveformSearchType::Similar;
  core::log::info(kTarget, "Starting Audio Content Search ({}{}{}, bit error rate <= {:.3f})",
            records::waveform_search_type_name(prefs.waveform_search_type), s.subset ? " + subset" : "",
            similar && s.limit > 0.05 ? (prefs.similar_careful ? ", Careful" : ", Fast") : "", s.limit);

  auto& groups_in = ctx.db.records;
  flatten_groups(groups_in);
  std::vector<records::FileRecord> records;
  // Only the front group is taken, which is why the groups are flattened first. With no groups the
  // list stays empty and the stage carries on.
  if (!groups_in.empty()) records = std::move(groups_in.front());
  groups_in.clear();
  const std::atomic<bool>& cancel = *ctx.db.cancel;

  analysis::ContentScanOptions options;
  options.batch_size = prefs.batch_size;
  options.save_seconds = prefs.save_seconds;
  options.fetch_waveforms = prefs.fetch_waveforms;
  options.weak_bits = s.weak_bits;
  analysis::ScanReporter rep;
  rep.begin_stage = [&](const std::string& name) { core::begin_stage(ctx.app, name); };
  rep.set_weight = [](const std::string& name, double w) { core::set_stage_weight(name, w); };
  rep.status = [&](std::uint64_t p, const std::string& t) { core::emit_search_status(ctx.app, kStage, p, t); };
  rep.detail = [&](std::uint64_t p, const std::string& t) { core::report_status(ctx.app, kStage, p, t); };
  const std::shared_ptr<store::Pool> pool = store::orvan_pool(ctx.app);

  auto restore = [&] {
    // Leaves the records where they were, one group, when the stage ends early.
    if (!records.empty()) groups_in.push_back(std::move(records));
  };
  auto scanned = analysis::scan_audio_content(records, kStage, cancel, options, pool.get(),
                                              static_cast<analysis::AudioScanMode>(s.scan_mode), rep);
  if (auto* error = std::get_if<std::string>(&scanned)) {
    restore();
    // An error that arrives while the cancel flag is up counts as a stop, not as a failure of the
    // search.
    if (*error == analysis::kScanAborted || cancel.load()) return std::nullopt;
    throw SearchFailure(*error);
  }
  if (cancel.load()) {
    restore();
    return std::nullopt;
  }
  auto& scan = std::get<analysis::ContentScanResult>(scanned);

  core::begin_stage(ctx.app, "Comparing audio");
  std::vector<analysis::SimilarityGroup> groups;
  if (s.scan_mode == 2) {
    core::emit_search_status(ctx.app, kStage, 98, "Grouping identical audio");
    core::report_status(ctx.app, kStage, 0, "Grouping identical audio");
    // Built in record order, so that each duration lines up with the audio hash at the same index.
    std::vector<std::string> durations;
    durations.reserve(records.size());
    for (const auto& r : records) durations.push_back(r.duration);
    groups = analysis::group_by_audio_hash(scan.audio_hashes, durations);
    core::report_status(ctx.app, kStage, 100, "Grouping identical audio");
  } else {
    core::emit_search_status(ctx.app, kStage, 95, "Comparing audio fingerprints");
    const auto progress = [&](std::uint64_t done, std::uint64_t total) {
      // The comparison fills the last five percent of the overall bar: 50 of 200 done gives 95 + 1
      // = 96 here and 25 in the stage's own status.
      core::emit_search_status(ctx.app, kStage, 95 + done * 5 / total, "Comparing audio fingerprints");
      core::report_status(ctx.app, kStage, done * 100 / total,
                         fmt::format("Comparing audio fingerprints: {}/{}", done, total));
    };
    // The fingerprints are moved out of the scan result and must not be read after this. The audio
    // hashes are passed along in mode 1 only.
    groups = analysis::similarity_search(std::move(scan.record_fingerprints), s.flip_depth, s.subset,
                                         s.scan_mode == 1 ? &scan.audio_hashes : nullptr, s.limit, progress, cancel);
  }
  // The last point at which a cancel is honoured. From here on the records are moved into slots
  // and restore() could no longer put them back.
  if (cancel.load()) {
    restore();
    return std::nullopt;
  }
  std::size_t files = 0, clips = 0;
  for (const auto& g : groups) {
    files += g.members.size() + g.clips.size();
    clips += g.clips.size();
  }
  core::log::info(kTarget, "Similarity Search: {} groups, {} files in them, {} of them clips of longer files", groups.size(),
            files, clips);

  core::begin_stage(ctx.app, "Marking audio duplicates");
  core::emit_search_status(ctx.app, kStage, 100, "Marking duplicates");
  // One slot per record at its old position, so the indices in the groups stay valid while records
  // are taken out. An empty slot means an earlier group already has the record.
  std::vector<std::optional<records::FileRecord>> slots;
  slots.reserve(records.size());
  for (auto& r : records) slots.emplace_back(std::move(r));
  records.clear();

  AudioOutcome outcome;
  outcome.group_tag = s.group_tag;
  records::RecordGroups rebuilt;
  const std::size_t n = groups.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 1000 == 0)
      core::report_status(ctx.app, kStage, i * 100 / n, fmt::format("Marking duplicates: {} of {}", i, n));
    const auto& g = groups[i];
    if (s.group_tag == records::Algorithm::SimilarAudio) {
      std::map<std::uint64_t, std::vector<std::string>> entries;
      // Each pair is noted on both records. For ids 7 and 9 at a rate of 0.0254, record 7 gets
      // "9:97.4" and record 9 gets "7:97.4". This has to happen before the members leave their
      // slots, since the ids are read from there.
      for (const auto& pair : g.pair_bers) {
        if (!slots[pair.first] || !slots[pair.second]) continue;
        const std::string pct = similarity_percent(pair.ber);
        entries[pair.first].push_back(fmt::format("{}:{}", slots[pair.second]->id, pct));
        entries[pair.second].push_back(fmt::format("{}:{}", slots[pair.first]->id, pct));
      }
      for (const auto& [pos, list] : entries) slots[pos]->column_values.set("__orvan_similarity", fmt::format("{}", fmt::join(list, ",")));
    }
    // Logged while this group's records are still in their slots; a record already taken by an
    // earlier group shows up with an empty name.
    for (const auto& c : g.clips)
      core::log::info(kTarget, "Subset: {} is inside {} at {:.1f} s (bit error rate {:.3f})",
                slots[c.clip] ? file_name_of(slots[c.clip]->path) : std::string(),
                slots[c.container] ? file_name_of(slots[c.container]->path) : std::string(), c.seconds, c.ber);
    std::vector<records::FileRecord> members, clip_records;
    // Members go before clips, so a record listed as both ends up as a member. The reset is needed
    // because an optional still holds a value after its content was moved out.
    for (const std::uint64_t m : g.members)
      if (slots[m]) {
        members.push_back(std::move(*slots[m]));
        slots[m].reset();
      }
    for (const auto& c : g.clips)
      if (slots[c.clip]) {
        clip_records.push_back(std::move(*slots[c.clip]));
        slots[c.clip].reset();
      }
    if (members.empty() && clip_records.empty()) continue;
    // The outcome gets copies of the records before marking; the line after it moves the originals
    // into the marking. Swapping the two would store emptied records.
    outcome.groups.push_back({members, clip_records});
    rebuilt.push_back(mark_similarity_group(std::move(members), std::move(clip_records), s.group_tag, prefs));
  }
  // Records that matched nothing return as groups of one, so the stage drops none of them.
  for (auto& slot : slots)
    if (slot) rebuilt.push_back({std::move(*slot)});
  groups_in = std::move(rebuilt);
  core::report_status(ctx.app, kStage, 100, fmt::format("Marking duplicates: {} of {}", n, n));
  return SearchOutcome{std::move(outcome)};
}

void install_content_stages() {
  AudioStages stages;
  stages.dual_mono = run_dual_mono_stage;
  stages.silent_and_trim = run_silent_and_trim_stage;
  stages.downsample = run_downsample_stage;
  stages.similarity = run_similarity_stage;
  install_audio_stages(std::move(stages));
}

}  // namespace orvane::search
