/*
 * Reads further database columns into a copy of the last search, so that callers can compare or
 * rank by columns the search did not fetch. load_missing_columns works out which wanted columns
 * exist and are absent, collects the distinct record ids, queries them in batches and writes the
 * values back to each record with that id. Values and ids travel as text and are matched through a
 * map by id. last_search_groups flattens either kind of search outcome into plain lists of copies.
 */
#include "mcp/tools/extra_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "core/text.h"
#include "database/columns.h"
#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

// Returns copies of the records, so changing the result leaves the search alone. An audio group's
// members come before its clips, the order for_each_last_search_record also follows.
records::RecordGroups last_search_groups(const search::LastSearch& last) {
  records::RecordGroups out;
  if (const auto* dup = std::get_if<search::DuplicatesOutcome>(&last.outcome)) {
    out = dup->groups;
  } else if (const auto* audio = std::get_if<search::AudioOutcome>(&last.outcome)) {
    out.reserve(audio->groups.size());
    for (const auto& g : audio->groups) {
      records::RecordGroup group = g.members;
      group.insert(group.end(), g.clips.begin(), g.clips.end());
      out.push_back(std::move(group));
    }
  }
  return out;
}

namespace {

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> read_record_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be consumed: "+42" gives 42, while "42.0" or a number beyond 64 bits
  // gives nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The cast lets numbers and text alike be read back as strings, whatever type SQLite stored in the
// row.
std::string cast_column_as_text(std::string_view name) {
  return fmt::format("CAST({} AS TEXT)", database::quote_identifier(name));
}

}  // namespace

std::variant<search::LastSearch, std::string> load_missing_columns(database::SharedAppState& state,
                                                                   const std::vector<std::string>& wanted,
                                                                   const search::LastSearch& last) {
  search::LastSearch copy = last;
  // Without a column list there is nothing to add to, as after a folder search, so the copy goes
  // back as it is.
  if (!copy.searched_columns) return copy;
  auto snap = open_database_snapshot(state);
  if (!snap.pool) return copy;
  // Column names are compared as SQLite does, ignoring ASCII letter case; a
  // value is stored under the name as the tool asked for it.
  const auto in_database = database::existing_column_set(database_columns_or_empty(snap));
  std::unordered_set<std::string> have;
  for (const auto& name : *copy.searched_columns) have.insert(core::text::ascii_lowercase(name));

  std::vector<std::string> missing;
  for (const auto& name : wanted) {
    const std::string lower = core::text::ascii_lowercase(name);
    if (!in_database.contains(lower) || have.contains(lower)) continue;
    // Marking the name as present at once keeps a second spelling in the list, such as "Show"
    // after "show", from being fetched again.
    have.insert(lower);
    missing.push_back(name);
  }
  if (missing.empty()) return copy;
  // The names are recorded before any query runs, so the copy lists them even when it has no
  // records to fill. If a query fails, the copy is dropped and only the error text is returned.
  for (const auto& m : missing) copy.searched_columns->insert(m);

  std::vector<std::uint64_t> ids;
  {
    std::unordered_set<std::uint64_t> seen;
    for_each_last_search_record(copy, [&](const records::FileRecord& r) {
      // A record can sit in more than one group; its id is queried once and the fetched values are
      // later set on each occurrence.
      if (seen.insert(r.id).second) ids.push_back(r.id);
    });
  }
  if (ids.empty()) return copy;

  std::string select;
  // Numbered aliases c0, c1 and so on follow the positions in `missing`, so a value is found again
  // without relying on how the column name is spelled.
  for (std::size_t i = 0; i < missing.size(); ++i)
    select += fmt::format("{}{} AS c{}", i ? ", " : "", cast_column_as_text(missing[i]), i);
  const std::string id_expr = cast_column_as_text("recid");

  std::unordered_map<std::uint64_t, std::vector<std::pair<std::size_t, std::string>>> fetched;
  try {
    // With 500 ids per query, 1200 ids take three queries of 500, 500 and 200. The ids are plain
    // integers, so they can be written straight into the list.
    for (std::size_t b = 0; b < ids.size(); b += kIdsPerQuery) {
      std::string list;
      for (std::size_t i = b; i < std::min(ids.size(), b + kIdsPerQuery); ++i)
        list += fmt::format("{}{}", i > b ? ", " : "", ids[i]);
      auto rows = database::query_table_columns(
          *snap.pool, fmt::format("SELECT {} AS rid, {} FROM {} WHERE recid IN ({})", id_expr, select,
                                  database::kRecordTable, list));
      for (const auto& row : rows) {
        auto rid_text = database::row_column_text(row, "rid");
        if (!rid_text) continue;
        auto rid = read_record_id(*rid_text);
        if (!rid) continue;
        std::vector<std::pair<std::size_t, std::string>> values;
        // A NULL becomes an empty string, so each fetched record gets a value for each missing
        // column.
        for (std::size_t i = 0; i < missing.size(); ++i)
          values.emplace_back(i, database::row_column_text(row, fmt::format("c{}", i)).value_or(""));
        fetched[*rid] = std::move(values);
      }
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }

  for_each_last_search_record(copy, [&](records::FileRecord& r) {
    auto it = fetched.find(r.id);
    // A record whose row is no longer in the table keeps its values as they were, and the added
    // columns stay unset on it.
    if (it == fetched.end()) return;
    for (const auto& [i, value] : it->second) r.column_values.set(missing[i], value);
  });
  return copy;
}

}  // namespace orvane::mcp
