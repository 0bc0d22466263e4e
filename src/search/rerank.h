// Reranking: the last search's groups ordered again by a new Keep Order,
// without searching again. The snapshot of the last search is only read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "search/outcome.h"
#include "records/settings.h"

namespace orvane::search {

// The snapshot's groups marked again with `rules` in place of its Keep Order.
records::RecordGroups rerank_groups(const LastSearch& last, const std::vector<records::PreservationLogic>& rules);

// The work of `rerank_results`: the groups as JSON text; throws CommandError
// with "no-search" or "search-again:{column}".
std::string rerank_results(const core::AppHandle& app, database::SharedAppState& state,
                           const std::vector<records::PreservationLogic>& rules);

}  // namespace orvane::search
