// A private copy of the last search whose records also carry the values of
// database columns the search itself did not read, fetched by record id. The
// shared last search is never changed.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "database/app_state.h"
#include "records/file_record.h"
#include "search/outcome.h"

namespace orvane::mcp {

// Calls f(record) for every record of the search: each duplicate group's
// records, or each audio group's members then its clips.
template <class Search, class F>
void for_each_last_search_record(Search& last, F&& f) {
  if (auto* dup = std::get_if<search::DuplicatesOutcome>(&last.outcome)) {
    for (auto& group : dup->groups)
      for (auto& r : group) f(r);
  } else if (auto* audio = std::get_if<search::AudioOutcome>(&last.outcome)) {
    for (auto& g : audio->groups) {
      for (auto& r : g.members) f(r);
      for (auto& r : g.clips) f(r);
    }
  }
}

// The search's groups as lists of copies: duplicate groups as they are, an
// audio group as its members followed by its clips; none for another kind.
records::RecordGroups last_search_groups(const search::LastSearch& last);

// Ids fetched per query.
inline constexpr std::size_t kIdsPerQuery = 500;

// A copy of `last` whose records carry the wanted columns that the open
// database has (exact names) and the search did not read. A folder search,
// no open database or a failed column listing give the plain copy; a failed
// query gives the database's error text.
std::variant<search::LastSearch, std::string> load_missing_columns(database::SharedAppState& state,
                                                                   const std::vector<std::string>& wanted,
                                                                   const search::LastSearch& last);

}  // namespace orvane::mcp
