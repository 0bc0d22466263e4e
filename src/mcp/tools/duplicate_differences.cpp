/*
 * Compares the copies inside each group of the last search, column by column, and ranks the
 * columns by how many groups disagree on them. Record fields come first, then the columns the
 * search read, topped up by load_missing_columns on a private copy of the search. Each column is
 * reduced to a function from record to text, so one loop handles them all. A column that differs
 * nowhere is still reported, with a count of 0 and null example values.
 */
#include "mcp/tools/duplicate_differences.h"

#include <algorithm>
#include <functional>
#include <set>

#include "core/path_names.h"
#include "core/text.h"
#include "mcp/tools/extra_columns.h"

namespace orvane::mcp {

using records::FileRecord;
using nlohmann::json;

namespace {

constexpr std::string_view kNote =
    "Only columns that differ can decide a group. Drive, Folder and Filename aren't database columns: for rules use "
    "Pathname (folder) or Filename.";

// A column name paired with the way to read its value from a record as text; values are compared
// as exact strings.
struct ComparedColumn {
  std::string name;
  std::function<std::string(const FileRecord&)> value;
};

std::vector<ComparedColumn> record_field_columns() {
  return {
      {"Drive", [](const FileRecord& r) { return drive_of_path(core::path_parent(r.path)); }},
      {"Folder", [](const FileRecord& r) { return top_folder_of_path(core::path_parent(r.path)); }},
      {"Filename", [](const FileRecord& r) { return core::path_file_name(r.path); }},
      {"Duration", [](const FileRecord& r) { return r.duration; }},
      {"SampleRate", [](const FileRecord& r) { return std::to_string(r.samplerate); }},
      {"BitDepth", [](const FileRecord& r) { return std::to_string(r.bitdepth); }},
      {"Channels", [](const FileRecord& r) { return std::to_string(r.channels); }},
      {"Description", [](const FileRecord& r) { return r.description; }},
  };
}

}  // namespace

ToolOutcome duplicate_differences(const Tool&, const ToolEnv& env, const nlohmann::json& args) {
  const std::vector<std::string> requested = read_columns_argument(args);
  auto required = require_last_search(*env.state);
  if (auto* e = error_of(required)) return ToolOutcome::fail(*e);
  const auto& last = *std::get<LastSearchPtr>(required);

  // Duplicates in this list do no harm: load_missing_columns drops repeated names and columns the
  // search already read.
  std::vector<std::string> wanted = common_columns();
  for (auto& c : distinct_rule_columns(last.prefs.preservation_order)) wanted.push_back(std::move(c));
  wanted.insert(wanted.end(), requested.begin(), requested.end());
  auto loaded = load_missing_columns(*env.state, wanted, last);
  if (auto* e = error_of(loaded)) return ToolOutcome::fail(*e);
  const auto& copy = std::get<search::LastSearch>(loaded);

  // The record fields go in first, so a searched column with the same name in any letter case is
  // skipped below and no column is reported twice.
  auto columns = record_field_columns();
  if (copy.searched_columns) {
    for (const auto& name : *copy.searched_columns) {
      if (name.empty() || name.starts_with("__orvan_")) continue;
      bool named = std::any_of(columns.begin(), columns.end(),
                               [&](const auto& c) { return core::text::eq_ignore_ascii_case(c.name, name); });
      if (named) continue;
      // The name is captured by value because the function outlives this loop step. A record
      // without a value reads as "", so it equals a stored empty value but differs from a filled
      // one.
      columns.push_back({name, [name](const FileRecord& r) { return std::string(r.column_values.find(name).value_or("")); }});
    }
  }

  const auto groups = last_search_groups(copy);
  struct Found {
    json object;
    std::uint64_t differing;
  };
  std::vector<Found> found;
  for (const auto& col : columns) {
    std::uint64_t differing = 0;
    json example = nullptr;
    std::vector<std::string> values;
    for (const auto& g : groups) {
      // A group of one has nothing to disagree with, though it still counts in the total that the
      // percentage is taken of.
      if (g.size() < 2) continue;
      values.clear();
      for (const auto& r : g) values.push_back(col.value(r));
      if (std::all_of(values.begin(), values.end(), [&](const auto& v) { return v == values.front(); })) continue;
      // Only the first differing group supplies the example. Its values are shortened before
      // duplicates are dropped, so two values that shorten to the same text appear once.
      if (differing++ == 0) {
        std::vector<std::string> shown;
        for (const auto& v : values) {
          std::string s = shorten_value(v);
          if (std::find(shown.begin(), shown.end(), s) == shown.end()) shown.push_back(std::move(s));
        }
        example = shown;
      }
    }
    // Integer division by thousandths cuts the share to one decimal instead of rounding it: 2 of 3
    // groups gives 2000 / 3 = 666, so 66.6. The max avoids dividing by zero when there are no
    // groups.
    const double percent =
        static_cast<double>(differing * 1000 / std::max<std::uint64_t>(groups.size(), 1)) / 10.0;
    found.push_back({{{"column", core::lossy_utf8(col.name)},
                      {"example_values", std::move(example)},
                      {"groups_differing", differing},
                      {"percent", percent}},
                     differing});
  }
  // Being stable, the sort leaves columns with equal counts in the order they were listed, record
  // fields first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.differing > b.differing; });
  json differences = json::array();
  for (auto& f : found) differences.push_back(std::move(f.object));
  return ToolOutcome::ok({{"differences", std::move(differences)}, {"groups", groups.size()}, {"note", kNote}});
}

}  // namespace orvane::mcp
