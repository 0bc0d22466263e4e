/*
 * Lets a snapshot be taken without copying large texts, and fills those texts in later by moving
 * them from the marked records. record_without_texts makes the light copies,
 * ids_tell_records_apart tells whether ids are unique enough for the later matching, and
 * take_snapshot_texts does that matching in parallel. Columns with the stage prefix are treated
 * apart throughout: the snapshot keeps its own values of them and takes only the other columns
 * from the marked record.
 */
#include "search/snapshot_texts.h"

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <atomic>
#include <utility>
#include <vector>

namespace orvane::search {

namespace {
constexpr std::string_view kStageColumnPrefix = "__orvan_";

bool is_stage_column(std::string_view name) { return name.starts_with(kStageColumnPrefix); }

// The texts of a record, as one value that can be moved out and back.
struct Texts {
  std::string path, name_key, duration, description;
  records::ColumnValues column_values;
};

Texts take_texts(records::FileRecord& r) {
  return {std::move(r.path), std::move(r.name_key), std::move(r.duration), std::move(r.description),
          std::move(r.column_values)};
}

void give_texts(records::FileRecord& r, Texts&& t) {
  r.path = std::move(t.path);
  r.name_key = std::move(t.name_key);
  r.duration = std::move(t.duration);
  r.description = std::move(t.description);
  r.column_values = std::move(t.column_values);
}

// The catalogue's columns of `marked` with the stage columns of `before`: the
// columns as they were when the snapshot was taken.
records::ColumnValues columns_before(records::ColumnValues&& marked, const records::ColumnValues& before) {
  // With no stage column on either side the columns are moved through whole, which spares the
  // rebuild below.
  bool stage_columns = !before.empty();
  marked.for_each([&](std::string_view name, std::string_view) { stage_columns = stage_columns || is_stage_column(name); });
  if (!stage_columns) return std::move(marked);
  // The entries are views into both sets of columns, so neither may change until assign has read
  // them. A stage column that only the marked record has is dropped, as it was added after the
  // snapshot.
  std::vector<records::ColumnValues::EntryView> entries;
  marked.for_each([&](std::string_view name, std::string_view value) {
    if (!is_stage_column(name)) entries.emplace_back(name, value);
  });
  before.for_each([&](std::string_view name, std::string_view value) { entries.emplace_back(name, value); });
  records::ColumnValues out;
  out.assign(entries);
  return out;
}
}  // namespace

records::FileRecord record_without_texts(records::FileRecord& r) {
  // The texts are set aside so that the copy below does not duplicate them. Until they are given
  // back the record is incomplete, so no other thread may read it during this call.
  Texts texts = take_texts(r);
  records::FileRecord copy = r;
  std::vector<records::ColumnValues::EntryView> stage;
  texts.column_values.for_each([&](std::string_view name, std::string_view value) {
    if (is_stage_column(name)) stage.emplace_back(name, value);
  });
  // Has to come before the texts are given back, because the stage entries are views into the
  // columns held there.
  if (!stage.empty()) copy.column_values.assign(stage);
  give_texts(r, std::move(texts));
  return copy;
}

bool ids_tell_records_apart(const records::RecordGroups& groups) {
  // Each group's ids go to their own place, read from all workers at once
  // (the records lie all over memory).
  std::vector<std::size_t> offsets(groups.size() + 1, 0);
  // Running totals give each group its own range: sizes 2 and 3 make offsets 0, 2 and 5, so the
  // second group writes places 2 to 4 and the workers need no lock.
  for (std::size_t g = 0; g < groups.size(); ++g) offsets[g + 1] = offsets[g] + groups[g].size();
  std::vector<std::uint64_t> ids(offsets.back());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups.size(), 4096), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      std::size_t at = offsets[g];
      for (const auto& r : groups[g]) ids[at++] = r.id;
    }
  });
  tbb::parallel_sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

void take_snapshot_texts(DuplicatesOutcome& outcome, records::RecordGroups& marked) {
  if (!outcome.texts_pending) return;
  // The snapshot's records by id, looked up from all workers at once: each
  // marked record finds its own and claims it, so no record is filled twice.
  struct Waiting {
    std::uint64_t id;
    records::FileRecord* record;
  };
  // Holds pointers into the outcome's groups, which must not grow or move while the workers run.
  std::vector<Waiting> waiting;
  std::size_t count = 0;
  for (const auto& group : outcome.groups) count += group.size();
  waiting.reserve(count);
  for (auto& group : outcome.groups)
    for (auto& r : group) waiting.push_back({r.id, &r});
  tbb::parallel_sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) { return a.id < b.id; });
  // The binary search below finds just the first record of an id, so a second one would never be
  // filled.
  if (std::adjacent_find(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
        return a.id == b.id;
      }) != waiting.end())
    throw std::logic_error("The search's groups hold two records of one id");
  // Runs parallel to the sorted list. The exchange lets one worker win each entry, so a marked
  // record with a repeated id is skipped and keeps its texts.
  std::vector<std::atomic<bool>> claimed(count);
  std::atomic<std::size_t> filled{0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, marked.size(), 512), [&](const tbb::blocked_range<std::size_t>& range) {
    std::size_t here = 0;
    for (std::size_t g = range.begin(); g != range.end(); ++g) {
      for (auto& m : marked[g]) {
        const auto it = std::lower_bound(waiting.begin(), waiting.end(), m.id,
                                         [](const Waiting& w, std::uint64_t id) { return w.id < id; });
        if (it == waiting.end() || it->id != m.id) continue;
        if (claimed[static_cast<std::size_t>(it - waiting.begin())].exchange(true)) continue;
        records::FileRecord& r = *it->record;
        Texts texts = take_texts(m);
        // At this point the snapshot record's columns are the stage columns it was copied with,
        // and they win over those of the marked record.
        texts.column_values = columns_before(std::move(texts.column_values), r.column_values);
        give_texts(r, std::move(texts));
        ++here;
      }
    }
    filled.fetch_add(here);
  });
  // Each claim counts once, so a lower total means that some snapshot record found no partner. The
  // pending mark is cleared only after this check.
  if (filled.load() != count) throw std::logic_error("A record of the search's groups was no longer among its results");
  outcome.texts_pending = false;
}

}  // namespace orvane::search
