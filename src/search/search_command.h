// The `search` and `cancel_search` commands: one search at a time (a newer
// search stops the running one and waits for it), the search itself on a task
// of its own that can be abandoned, and the snapshot of a finished search kept
// for reranking and the assistant.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/events.h"
#include "database/app_state.h"
#include "records/settings.h"

namespace orvane::search {

// How long a cancelled search may take to stop before it is abandoned.
inline constexpr int kStopGraceSeconds = 10;

// The answer of `search`: the result groups as JSON text, or throws
// CommandError with the error text ("Aborted" when stopped).
std::string run_search_command(const core::AppHandle& app, database::SharedAppState& state, const records::Enabled& enabled,
                               const records::Preferences& prefs, const std::optional<std::vector<std::string>>& folders);
// The work of `cancel_search`; answers "Search Canceled".
std::string cancel_search(database::SharedAppState& state);

// The names of the extra columns a database search reads, as the snapshot
// keeps them.
std::set<std::string> searched_column_set(const records::Preferences& prefs);

// Adds `search`, `cancel_search` and `rerank_results`.
void register_search_commands(core::CommandTable& table);

// Grace period override for tests (seconds).
void set_stop_grace_for_testing(std::optional<double> seconds);

}  // namespace orvane::search
