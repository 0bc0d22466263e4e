// Small catalogues, last searches and a scripted window for the assistant
// tool tests.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/app_state.h"
#include "mcp/tools/tool_helpers.h"
#include "records/filename_keys.h"
#include "search/outcome.h"
#include "support/sql.h"

namespace orvane::test {

// The last column's name is Odd"Name: inside a quoted SQL identifier, a doubled quote stands for
// one.
inline const char* kToolCatalogue =
    "CREATE TABLE justinmetadata (recid INTEGER PRIMARY KEY, filepath TEXT, filename TEXT, duration TEXT,"
    " description TEXT, channels INTEGER, bitdepth INTEGER, samplerate INTEGER, Library TEXT, Category TEXT,"
    " Designer TEXT, \"Odd\"\"Name\" TEXT);";

// One row of the tool catalogue.
struct Row {
  std::uint64_t id;
  // The part after the last slash becomes filename; a path without a slash is used whole, as npos
  // + 1 is 0.
  std::string path;  // full path; filename is its last component
  std::string library, category, designer;
};

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
inline std::string sql_text(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Creates the table and inserts the rows in one transaction, then hands back the path so the call
// can be nested in state_with.
inline std::filesystem::path make_tool_catalogue(const std::filesystem::path& file, const std::vector<Row>& rows) {
  std::string sql = std::string(kToolCatalogue) + "BEGIN;";
  for (const auto& r : rows) {
    auto name = r.path.substr(r.path.rfind('/') + 1);
    // Values go in by position, so they must keep the number and order of the twelve columns in
    // kToolCatalogue. An empty library is stored as NULL, while an empty category or designer
    // stays an empty string, so both forms occur in tests.
    sql += "INSERT INTO justinmetadata VALUES (" + std::to_string(r.id) + "," + sql_text(r.path) + "," +
           sql_text(name) + ",'0:01.000','',2,24,48000," + (r.library.empty() ? "NULL" : sql_text(r.library)) + "," +
           sql_text(r.category) + "," + sql_text(r.designer) + ",'x');";
  }
  run_sql(file, sql + "COMMIT;");
  return file;
}

// A state whose open source is the catalogue (or nothing with an empty path).
inline std::shared_ptr<database::SharedAppState> state_with(const std::filesystem::path& catalogue) {
  auto state = std::make_shared<database::SharedAppState>();
  if (!catalogue.empty()) {
    // The guard ends with this block, so the state is handed back unlocked.
    auto guard = state->lock();
    guard->db.open("sqlite://" + catalogue.string(), false);
  }
  return state;
}

inline records::FileRecord copy_of(std::uint64_t id, std::string path,
                                    std::initializer_list<std::pair<std::string, std::string>> cols = {}) {
  records::FileRecord r;
  r.id = id;
  r.path = std::move(path);
  r.duration = "0:01.000";
  for (const auto& [k, v] : cols) r.column_values.set(k, v);
  r.algorithms.insert(records::Algorithm::Keep);
  records::Preferences prefs;
  // The returned value is dropped; the path, columns and algorithms are filled in before this
  // call.
  records::filename_key(r, true, true, prefs);
  return r;
}

// A finished duplicates search of the open source with these groups.
inline void set_last_search(database::SharedAppState& state, records::RecordGroups groups,
                            std::vector<records::PreservationLogic> keep_order = {},
                            std::set<std::string> searched = {}) {
  auto last = std::make_shared<search::LastSearch>();
  last->prefs.preservation_order = std::move(keep_order);
  search::DuplicatesOutcome dup;
  dup.groups = std::move(groups);
  dup.skip_file_check = true;
  last->outcome = std::move(dup);
  last->searched_columns = std::move(searched);
  // The url is read and the search stored under one lock, so both belong to the same open source.
  // Open the source before calling this: the url is copied once and does not follow a later open.
  auto guard = state.lock();
  last->source_url = guard->db.url;
  guard->last_search = std::move(last);
}

// A window that answers from a table of kinds and records what it was asked.
struct ScriptedWindow {
  std::map<std::string, std::function<mcp::ToolOutcome(const nlohmann::json&)>> answers;
  // Grows in step with waits: the entries at one index belong to the same request.
  std::vector<std::pair<std::string, nlohmann::json>> asked;
  std::vector<std::chrono::milliseconds> waits;

  mcp::AskWindow ask() {
    // The function holds a pointer to this window, so the window must outlive it and stay at its
    // address. Answers are looked up at each call, so a test may replace or erase one after
    // handing the function out.
    return [this](std::string_view kind, nlohmann::json payload, std::chrono::milliseconds timeout) {
      // Recorded before the lookup, so requests without an answer count as asked too.
      asked.emplace_back(std::string(kind), payload);
      waits.push_back(timeout);
      auto it = answers.find(std::string(kind));
      // A kind without an answer fails at once with the timeout text; no time is spent waiting.
      if (it == answers.end()) return mcp::ToolOutcome::fail(std::string(mcp::kWindowTimeout));
      return it->second(payload);
    };
  }
  // Lists kinds in the order asked, with repeats kept, so a test can check the sequence as well as
  // the number of requests.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& [k, p] : asked) out.push_back(k);
    return out;
  }
};

}  // namespace orvane::test
