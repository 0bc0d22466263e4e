// Finding text in one column of the open catalogue's records: the matching
// records, each tagged Replace and carrying the column's value, become the
// open source's records and the answer, in the form of a search result.
// Reports progress and stops when the user cancels.
#pragma once

#include <chrono>
#include <string>

#include "core/events.h"
#include "database/app_state.h"
#include "records/settings.h"

namespace orvane::processing {

struct MetadataFind {
  std::string find;  // empty: every record whose column holds a value
  std::string column;
  bool case_sensitive = false;
  records::Preferences prefs;
};

// How long turning the found rows into records may take.
inline constexpr std::chrono::seconds kFindProcessingLimit{60};

// The JSON text of the result groups (one group holding the matches, in the
// catalogue's order). Throws CommandError: the open source's pool error, a
// refused column, "Database query failed: {}", "Aborted" when the user
// cancelled, "Processing timed out after 60 seconds".
std::string run_find_metadata(const core::AppHandle& app, database::SharedAppState& state, const MetadataFind& request);

// The time limit override for tests.
void set_find_processing_limit_for_testing(std::chrono::milliseconds limit);

}  // namespace orvane::processing
