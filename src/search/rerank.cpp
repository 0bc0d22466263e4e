/*
 * Applies a new Keep Order to the groups saved by the last search and returns them as JSON. The
 * command takes a reference to the snapshot under the state lock, checks that the rules can be
 * judged from it, then marks the groups without holding the lock. Results are built in new groups,
 * so the same snapshot can be reranked again and again.
 */
#include "search/rerank.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/command_error.h"
#include "core/log.h"
#include "database/result_records.h"
#include "search/keeper.h"

namespace orvane::search {

namespace {
constexpr const char* kCommands = "orvan_lib::commands";
}

// Only the Keep Order is replaced; the other preferences stay those of the search. An
// `EmptyOutcome` gives no groups.
records::RecordGroups rerank_groups(const LastSearch& last, const std::vector<records::PreservationLogic>& rules) {
  records::Preferences prefs = last.prefs;
  prefs.preservation_order = rules;
  records::RecordGroups out;
  if (const auto* dup = std::get_if<DuplicatesOutcome>(&last.outcome)) {
    // Sized up front so that each parallel task writes only its own slot; this needs no lock and
    // keeps the groups in the snapshot's order.
    out.resize(dup->groups.size());
    const DuplicateGroupOptions marking{.similar_filenames = dup->enabled.filename,
                                        .audiosuite_tags = dup->enabled.audiosuite,
                                        .skip_file_check = dup->skip_file_check};
    tbb::parallel_for(std::size_t{0}, dup->groups.size(), [&](std::size_t i) {
      out[i] = process_duplicate_group(dup->groups[i], prefs, marking);
    });
  } else if (const auto* audio = std::get_if<AudioOutcome>(&last.outcome)) {
    out.resize(audio->groups.size());
    tbb::parallel_for(std::size_t{0}, audio->groups.size(), [&](std::size_t i) {
      const auto& g = audio->groups[i];
      out[i] = mark_similarity_group(g.members, g.clips, audio->group_tag, prefs);
    });
  }
  if (last.from_database) {
    for (auto& group : out)
      for (auto& r : group) r.algorithms.remove(records::Algorithm::Offline);
  }
  return out;
}

std::string rerank_results(const core::AppHandle& app, database::SharedAppState& state,
                           const std::vector<records::PreservationLogic>& rules) {
  // Holding this reference keeps the snapshot alive even if a new search resets the one in the
  // state meanwhile.
  std::shared_ptr<const LastSearch> last;
  {
    auto s = database::lock_app_state(state);
    last = s->last_search;
  }
  if (!last) throw core::CommandError("no-search");
  // A rule on a column the search didn't read has no values to go by, so the caller is told which
  // column needs a new search. Folder searches carry no set and skip this check.
  if (last->searched_columns) {
    for (const auto& rule : rules)
      if (!last->searched_columns->contains(rule.column)) throw core::CommandError(fmt::format("search-again:{}", rule.column));
  }
  core::log::info(kCommands, "Updating results with a new Keep Order");
  records::RecordGroups groups;
  try {
    groups = rerank_groups(*last, rules);
  } catch (const std::exception& e) {
    throw core::CommandError(e.what());
  }
  return database::result_groups_json(groups, app);
}

}  // namespace orvane::search
