#include "search/snapshot_texts.h"

#include <tbb/parallel_sort.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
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
  bool stage_columns = !before.empty();
  marked.for_each([&](std::string_view name, std::string_view) { stage_columns = stage_columns || is_stage_column(name); });
  if (!stage_columns) return std::move(marked);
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
  Texts texts = take_texts(r);
  records::FileRecord copy = r;
  std::vector<records::ColumnValues::EntryView> stage;
  texts.column_values.for_each([&](std::string_view name, std::string_view value) {
    if (is_stage_column(name)) stage.emplace_back(name, value);
  });
  if (!stage.empty()) copy.column_values.assign(stage);
  give_texts(r, std::move(texts));
  return copy;
}

bool ids_tell_records_apart(const records::RecordGroups& groups) {
  std::vector<std::uint64_t> ids;
  std::size_t count = 0;
  for (const auto& g : groups) count += g.size();
  ids.reserve(count);
  for (const auto& g : groups)
    for (const auto& r : g) ids.push_back(r.id);
  tbb::parallel_sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

void take_snapshot_texts(DuplicatesOutcome& outcome, records::RecordGroups& marked) {
  if (!outcome.texts_pending) return;
  std::unordered_map<std::uint64_t, records::FileRecord*> waiting;
  std::size_t count = 0;
  for (const auto& group : outcome.groups) count += group.size();
  waiting.reserve(count);
  for (auto& group : outcome.groups)
    for (auto& r : group) waiting.emplace(r.id, &r);
  if (waiting.size() != count) throw std::logic_error("The search's groups hold two records of one id");
  for (auto& group : marked) {
    for (auto& m : group) {
      const auto it = waiting.find(m.id);
      if (it == waiting.end()) continue;
      records::FileRecord& r = *it->second;
      Texts texts = take_texts(m);
      texts.column_values = columns_before(std::move(texts.column_values), r.column_values);
      give_texts(r, std::move(texts));
      waiting.erase(it);
    }
  }
  if (!waiting.empty()) throw std::logic_error("A record of the search's groups was no longer among its results");
  outcome.texts_pending = false;
}

}  // namespace orvane::search
