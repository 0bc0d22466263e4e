/*
 * Answers get_settings by joining what the window replies to a "settings" request with the
 * database and last search read from the shared state. The window is asked first, and its failure
 * ends the call before the state is read. Past that point a missing piece becomes null or an empty
 * list, so a successful answer has the same keys each time.
 */
#include "mcp/tools/settings_tools.h"

#include <variant>

#include "database/app_state.h"
#include "mcp/tools/tool_helpers.h"
#include "search/outcome.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// Sent word for word in each successful answer, not worked out from the current settings.
constexpr const char* kAlwaysFirst =
    "Before the Keep Order: a copy flagged by another check loses, then a numbered or renamed copy, then an "
    "AudioSuite copy (its name contains an AudioSuite tag).";
constexpr const char* kNote =
    "Pathname is the folder path in Soundminer; Filename the file name. Folder searches (no database) fill in "
    "only Pathname, Filename, FilePath, Duration, Channels, BitDepth, SampleRate, Description and BWDate (WAV "
    "only): rules on other columns tie there and pass to the next rule.";

json operator_descriptions() {
  // Each entry is a pair that starts with a string, so nlohmann::json builds an object; one entry
  // of another shape would make the whole value an array.
  return json{
      {"Largest", "Prefer the largest value (numbers, dates, durations)"},
      {"Smallest", "Prefer the smallest value"},
      {"Contains", "Prefer copies whose value contains the text (case-insensitive)"},
      {"DoesNotContain", "Prefer copies whose value doesn't contain the text"},
      {"Is", "Prefer copies whose value is exactly the text (case-insensitive)"},
      {"IsNot", "Prefer copies whose value isn't the text"},
      {"IsEmpty", "Prefer copies with an empty value"},
      {"IsNotEmpty", "Prefer copies with a value"},
      {"Interleaved",
       "Column Channels only: prefer an interleaved file over a split set (Name.L.wav + Name.R.wav played as one "
       "sound); reads \"Channels are interleaved\""},
      {"SplitMono", "Column Channels only: prefer a split set over an interleaved file; reads \"Channels are split "
                    "mono\""},
  };
}

json last_search_object(database::SharedAppState& state) {
  // `last` refers into the guarded state, so the guard has to live until the result is built.
  auto guard = database::lock_app_state(state);
  const auto& last = guard->last_search;
  if (!last) return nullptr;
  // An outcome of neither kind below keeps "other" and 0 groups. A folder search that found 3
  // duplicate groups gives "Duplicates", 3 and folder_search true.
  std::string type = "other";
  std::size_t groups = 0;
  if (const auto* d = std::get_if<search::DuplicatesOutcome>(&last->outcome)) {
    type = "Duplicates";
    groups = d->groups.size();
  } else if (const auto* a = std::get_if<search::AudioOutcome>(&last->outcome)) {
    type = "Similarity";
    groups = a->groups.size();
  }
  return json{{"duplicate_groups", groups}, {"folder_search", !last->from_database}, {"type", type}};
}

// An absent key and a key holding null come out alike.
json member_or_null(const json& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? json(nullptr) : *it;
}

}  // namespace

ToolOutcome get_settings(const Tool&, const ToolEnv& env, const json&) {
  auto window = env.ask("settings", json::object(), kSettingsWait);
  if (window.failed()) return window;
  const json& answer = window.value;

  json database = nullptr;
  json columns = json::array();
  json last_search = nullptr;
  if (env.state) {
    auto snapshot = open_database_snapshot(*env.state);
    if (snapshot.pool) {
      // An empty name means a pool is there without a display name; null means no pool or no
      // state.
      database = snapshot.display_name.value_or("");
      columns = database_columns_or_empty(snapshot);
    }
    last_search = last_search_object(*env.state);
  }
  // The window's "tags" and "preservation_order" go out as "audiosuite_tags" and "keep_order".
  return ToolOutcome::ok(json{
      {"always_first", kAlwaysFirst},
      {"audiosuite_tags", member_or_null(answer, "tags")},
      {"database", std::move(database)},
      {"database_columns", std::move(columns)},
      {"ignore_filetype", member_or_null(answer, "ignore_filetype")},
      {"keep_order", member_or_null(answer, "preservation_order")},
      {"last_search", std::move(last_search)},
      {"match_criteria", member_or_null(answer, "match_criteria")},
      {"note", kNote},
      {"operators", operator_descriptions()},
  });
}

}  // namespace orvane::mcp
