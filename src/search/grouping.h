// The duplicate search: every record goes into a group with the records that
// share its match key, and every group of two or more is ranked and marked by
// the Keep Order on the data-parallel pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "search/match_key.h"
#include "search/outcome.h"
#include "records/settings.h"

namespace orvane::search {

// Moves all records into one group when there are two or more groups.
void flatten_groups(records::RecordGroups& groups);
// One group per record, in order.
void split_into_single_groups(records::RecordGroups& groups);

// Groups of record positions sharing a match key, as a compact table: the
// positions of group g are positions[offsets[g] .. offsets[g + 1]). Groups come
// in the order of their first record; positions in record order.
struct KeyGroups {
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> positions;
  std::size_t size() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// `on_step(count)` is called, from any worker, for every multiple of `step`
// among the counts of records keyed so far. Returns none when the cancel flag
// was seen.
std::optional<KeyGroups> group_by_match_key(const std::vector<records::FileRecord>& records,
                                            const MatchKey& key, const std::atomic<bool>& cancel,
                                            std::uint64_t step, const std::function<void(std::uint64_t)>& on_step);

// The duplicate search over the Database's records; replaces its record
// groups with the marked groups. Empty when cancelled. With
// `SnapshotTexts::Deferred` its groups of copies may wait for their texts.
SearchOutcome find_duplicate_groups(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled,
                                    const records::Preferences& prefs, SnapshotTexts texts = SnapshotTexts::Copied);

}  // namespace orvane::search
