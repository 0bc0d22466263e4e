// One search, start to end: gathers the records of the open source (database
// or folders), probes the drives, then runs every check the search asks for
// in a fixed order (Compare, duplicate grouping, the audio stages), tags the
// records in place and returns the outcome. Stops with "Aborted" at its
// cancel points.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/events.h"
#include "database/app_state.h"
#include "search/outcome.h"
#include "records/settings.h"

namespace orvane::search {

// A search that ends with an error text for the user (or "Aborted").
class SearchFailure : public std::runtime_error {
 public:
  explicit SearchFailure(std::string text) : std::runtime_error(std::move(text)) {}
};

inline constexpr const char* kAborted = "Aborted";
// The refusal of a duplicate search without match criteria (it would put
// every record into one group).
inline constexpr const char* kNoMatchCriteria =
    "No match criteria are set, so every record would count as a copy of every other. Add at least one in "
    "Preferences › Match Criteria and search again.";

// What an audio stage works on.
struct StageContext {
  const core::AppHandle& app;
  database::Database& db;
  const records::Enabled& enabled;
  const records::Preferences& prefs;
};

// The stages that read audio. They are provided by the audio analysis; a
// search that enables a stage nobody provides is refused before it starts.
struct AudioStages {
  std::function<void(StageContext&)> dual_mono;
  std::function<void(StageContext&)> silent_and_trim;
  std::function<void(StageContext&)> downsample;
  // Returns the audio outcome, or none when the stage was cancelled.
  std::function<std::optional<SearchOutcome>(StageContext&)> similarity;
};
void install_audio_stages(AudioStages stages);

// The stage list of a search with its starting weights.
std::vector<std::pair<std::string, double>> search_stage_list(const records::Enabled& enabled);

// The refusal text when the search enables an audio check that this build
// cannot run, else none.
std::optional<std::string> missing_audio_stages(const records::Enabled& enabled);

// Throws SearchFailure. With `SnapshotTexts::Deferred` the caller moves the
// texts of a duplicate search's outcome in from `db`'s records once it is
// done with them (search/snapshot_texts.h).
SearchOutcome run_search_pipeline(const core::AppHandle& app, database::Database& db, const records::Enabled& enabled,
                                  const records::Preferences& prefs, const std::optional<std::vector<std::string>>& folders,
                                  SnapshotTexts texts = SnapshotTexts::Copied);

}  // namespace orvane::search
