// What the assistant's tools share: the readers of the "columns" and "rules"
// arguments, the short copies out of the application state (the database
// snapshot, the last search), the current Keep Order, the drive and top
// folder a path counts under, shortened values and ranked counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/app_state.h"
#include "mcp/protocol/tool_outcome.h"
#include "mcp/tools/tool_env.h"
#include "records/settings.h"
#include "search/outcome.h"

namespace orvane::mcp {

inline constexpr std::string_view kNoLastSearchText =
    "No duplicate groups to work with: run a Duplicates or Similarity search in Orvane first (and search "
    "again after processing records).";
inline constexpr auto kSettingsWait = std::chrono::seconds(20);

// The columns the library profile looks at and the differences always compare.
const std::vector<std::string>& common_columns();

// The string items of args["columns"] when it is an array; else none.
std::vector<std::string> read_columns_argument(const nlohmann::json& args);

// args["rules"] read as Keep Order rules (null items as empty objects, a
// missing "variable" as ""); a missing member reads as no rules. The error is
// "Rules not understood: {}".
std::variant<std::vector<records::PreservationLogic>, std::string> read_rules_argument(const nlohmann::json& args);

struct DatabaseSnapshot {
  std::optional<std::string> display_name;  // none when no pool is open
  database::DbPool pool;                    // null: no source, or a folder search
};

// Copies the open database's name and pool handle under the state lock.
DatabaseSnapshot open_database_snapshot(database::SharedAppState& state);
// The record table's columns on the snapshot's pool; a failure or no pool
// gives none.
std::vector<std::string> database_columns_or_empty(const DatabaseSnapshot& snapshot);

using LastSearchPtr = std::shared_ptr<const search::LastSearch>;
// The shared last search, or kNoLastSearchText.
std::variant<LastSearchPtr, std::string> require_last_search(database::SharedAppState& state);

// Each rule's column once, first occurrence first.
std::vector<std::string> distinct_rule_columns(const std::vector<records::PreservationLogic>& rules);
// The distinct rule columns the open database lacks (exact names); none when
// no database pool is open.
std::vector<std::string> unknown_rule_columns(database::SharedAppState& state,
                                              const std::vector<records::PreservationLogic>& rules);
// The Keep Order saved in the window, else the one `fallback` ran with.
std::vector<records::PreservationLogic> current_keep_order(const ToolEnv& env, const search::LastSearch& fallback);

// "SFX" for /Volumes/SFX/..., (and the Linux mount folders /media/<user>/SFX,
// /run/media/<user>/SFX, /mnt/SFX), "C:" for C:\..., else "Startup disk".
std::string drive_of_path(std::string_view path);
// The drive part and up to two folders below it, never the last piece:
// /Volumes/SFX/Library/Cat/a.wav -> /Volumes/SFX/Library/Cat.
std::string top_folder_of_path(std::string_view path);

// The text (invalid UTF-8 mended) cut to its first 120 characters followed
// by "…" when it is longer.
std::string shorten_value(std::string_view text);

// {"count", "name"} objects, most first, equal counts by name in byte order,
// at most `limit`.
nlohmann::json ranked_counts(const std::map<std::string, std::uint64_t>& counts, std::size_t limit);

// Both halves of a variant result, spelled out.
template <class T>
const std::string* error_of(const std::variant<T, std::string>& v) {
  return std::get_if<std::string>(&v);
}

}  // namespace orvane::mcp
