// get_settings and results_summary: the main window's settings merged with
// what the back end knows of the open database and the last search, and the
// window's summary of the results on screen.
#include <variant>

#include "database/app_state.h"
#include "database/columns.h"
#include "mcp/tools/data_tools.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_round_trip.h"
#include "mcp/server/window_requests.h"
#include "search/outcome.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

constexpr const char* kAlwaysFirst =
    "Before the Keep Order: a copy flagged by another check loses, then a numbered or renamed copy, then an "
    "AudioSuite copy (its name contains an AudioSuite tag).";
constexpr const char* kNote =
    "Pathname is the folder path in Soundminer; Filename the file name. Folder searches (no database) fill in "
    "only Pathname, Filename, FilePath, Duration, Channels, BitDepth, SampleRate, Description and BWDate (WAV "
    "only): rules on other columns tie there and pass to the next rule.";

json operator_descriptions() {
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

struct DatabaseSnapshot {
  bool has_pool = false;
  std::string name;
  database::DbPool pool;
};

std::shared_ptr<database::SharedAppState> shared_state() {
  auto app = tool_app();
  if (!app) return nullptr;
  return app->state().try_get<database::SharedAppState>();
}

DatabaseSnapshot open_database_snapshot(database::SharedAppState& state) {
  auto guard = database::lock_app_state(state);
  DatabaseSnapshot s;
  if (guard->db.pool) {
    s.has_pool = true;
    s.name = database::database_display_name(guard->db.url).value_or("");
    s.pool = guard->db.pool;
  }
  return s;
}

json column_names_or_empty(const DatabaseSnapshot& snapshot) {
  json out = json::array();
  if (!snapshot.pool) return out;
  try {
    for (auto& name : database::fetch_column_names(*snapshot.pool)) out.push_back(std::move(name));
  } catch (...) {
    return json::array();
  }
  return out;
}

json last_search_object(database::SharedAppState& state) {
  auto guard = database::lock_app_state(state);
  const auto& last = guard->last_search;
  if (!last) return nullptr;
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

json member_or_null(const json& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? json(nullptr) : *it;
}

}  // namespace

ToolOutcome get_settings_tool(const json&) {
  auto window = ask_window("settings", json::object(), window_timeout("settings"));
  if (window.failed()) return window;
  const json& answer = window.value;

  json database = nullptr;
  json columns = json::array();
  json last_search = nullptr;
  if (auto state = shared_state()) {
    auto snapshot = open_database_snapshot(*state);
    if (snapshot.has_pool) {
      database = snapshot.name;
      columns = column_names_or_empty(snapshot);
    }
    last_search = last_search_object(*state);
  }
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

ToolOutcome results_summary_tool(const json&) {
  return ask_window("results_summary", json::object(), window_timeout("results_summary"));
}

}  // namespace orvane::mcp
