/*
 * Turns loosely shaped tool arguments, shared application state and file paths into plain values
 * the tool bodies can work on. State is read under its lock just long enough to copy handles, and
 * the slower work, such as reading column names, runs on those copies afterwards. Failures come
 * back as an error text, an empty list or a fallback, depending on the helper. The two path
 * functions share one splitter and one table of mount folders, so a path's drive and its top
 * folder agree.
 */
#include "mcp/tools/tool_helpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/path_names.h"
#include "core/text.h"
#include "database/columns.h"

namespace orvane::mcp {

using nlohmann::json;
using records::PreservationLogic;

const std::vector<std::string>& common_columns() {
  static const std::vector<std::string> kColumns = {
      "Library",  "Manufacturer", "Category", "SubCategory",  "CatID",     "SampleRate", "BitDepth", "Channels",
      "Format",   "FileType",     "BWDate",   "BWOriginator", "RecMedium", "Designer",   "Show",     "Notes"};
  return kColumns;
}

std::vector<std::string> read_columns_argument(const json& args) {
  std::vector<std::string> out;
  if (!args.is_object()) return out;
  auto it = args.find("columns");
  if (it == args.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::variant<std::vector<PreservationLogic>, std::string> read_rules_argument(const json& args) {
  // A copy, so the repairs below leave the caller's arguments untouched. A value that is not an
  // array skips them and goes to the reader as it is.
  json value = json::array();
  if (args.is_object())
    if (auto it = args.find("rules"); it != args.end()) value = *it;
  if (value.is_array()) {
    for (auto& item : value) {
      if (item.is_null()) item = json::object();
      if (item.is_object() && !item.contains("variable")) item["variable"] = "";
    }
  }
  try {
    return records::preservation_order_from_value(value);
  } catch (const std::exception& e) {
    return fmt::format("Rules not understood: {}", e.what());
  }
}

DatabaseSnapshot open_database_snapshot(database::SharedAppState& state) {
  auto guard = database::lock_app_state(state);
  DatabaseSnapshot snap;
  snap.pool = guard->db.pool;
  // With a pool the name is set even if it is empty, so an absent name means no pool.
  if (snap.pool) snap.display_name = database::database_display_name(guard->db.url).value_or("");
  return snap;
}

std::vector<std::string> database_columns_or_empty(const DatabaseSnapshot& snapshot) {
  if (!snapshot.pool) return {};
  try {
    return database::fetch_column_names(*snapshot.pool);
  } catch (const std::exception&) {
    return {};
  }
}

std::variant<LastSearchPtr, std::string> require_last_search(database::SharedAppState& state) {
  // The shared pointer outlives the lock, so the caller can go on reading this search after the
  // state has moved to another one.
  LastSearchPtr last;
  {
    auto guard = database::lock_app_state(state);
    // A search of another source than the open one is not this source's.
    if (guard->last_search && guard->last_search->source_url == guard->db.url) last = guard->last_search;
  }
  if (!last) return std::string(kNoLastSearchText);
  return last;
}

std::vector<std::string> distinct_rule_columns(const std::vector<PreservationLogic>& rules) {
  std::vector<std::string> out;
  for (const auto& r : rules)
    if (std::find(out.begin(), out.end(), r.column) == out.end()) out.push_back(r.column);
  return out;
}

std::vector<std::string> unknown_rule_columns(database::SharedAppState& state,
                                              const std::vector<PreservationLogic>& rules) {
  auto snap = open_database_snapshot(state);
  if (!snap.pool) return {};
  // SQLite's column names ignore ASCII letter case, and so does the search's
  // reading of a rule's column.
  const auto known = database::existing_column_set(database_columns_or_empty(snap));
  std::vector<std::string> out;
  for (auto& c : distinct_rule_columns(rules))
    if (!known.contains(core::text::ascii_lowercase(c))) out.push_back(c);
  return out;
}

// Blocks for up to kSettingsWait. A failed answer, or an exception while asking or reading, falls
// through to the order the search ran with.
std::vector<PreservationLogic> current_keep_order(const ToolEnv& env, const search::LastSearch& fallback) {
  if (env.ask) {
    try {
      ToolOutcome answer = env.ask("settings", json::object(), kSettingsWait);
      if (!answer.failed()) {
        json order = answer.value.is_object() ? answer.value.value("preservation_order", json()) : json();
        return records::preservation_order_from_value(order);
      }
    } catch (const std::exception&) {
    }
  }
  return fallback.prefs.preservation_order;
}

namespace {

// Splits at both kinds of slash and drops empty pieces, so "/a//b" gives a, b. The views point
// into the caller's text.
std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // The extra round at i == size closes the last piece.
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) pieces.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

// How many leading pieces name the drive (0 on the start-up disk) and which
// piece is its name.
struct DrivePart {
  std::size_t pieces = 0;
  std::size_t name_at = 0;
};

// Judges by the first pieces alone and may claim more than the path has: "/Volumes" gives 2 pieces
// from 1, so callers must check the size.
DrivePart drive_part(const std::vector<std::string_view>& p) {
  if (p.empty()) return {};
  if (p[0] == "Volumes") return {2, 1};
  if (p[0] == "media") return {3, 2};
  if (p[0] == "run" && p.size() >= 2 && p[1] == "media") return {4, 3};
  if (p[0] == "mnt") return {2, 1};
  if (p[0].ends_with(':')) return {1, 0};
  return {};
}

}  // namespace

std::string drive_of_path(std::string_view path) {
  auto p = path_pieces(path);
  auto d = drive_part(p);
  if (d.pieces > 0 && p.size() >= d.pieces) return std::string(p[d.name_at]);
  return "Startup disk";
}

std::string top_folder_of_path(std::string_view path) {
  auto p = path_pieces(path);
  const std::size_t n = p.size();
  const std::size_t d = drive_part(p).pieces;
  // Takes two folders past the drive but stops before the last piece, and keeps the drive itself
  // when nothing follows it. "/Users/x/y/a.wav" has n 4 and d 0, so k is 2 and gives "/Users/x";
  // "C:\a.wav" has n 2 and d 1, so k is 1 and gives "C:". The n == 0 case keeps n - 1 from
  // wrapping round.
  const std::size_t k = std::max(std::min(d, n), n == 0 ? 0 : std::min(d + 2, n - 1));
  std::string out;
  const bool lettered = !p.empty() && p[0].ends_with(':');
  for (std::size_t i = 0; i < k; ++i) {
    if (i > 0 || !lettered) out += '/';
    out += p[i];
  }
  if (out.empty()) out = "/";
  return out;
}

std::string shorten_value(std::string_view text) {
  std::string s = core::lossy_utf8(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes are not counted, so the cut falls at the start of the 121st code point
    // and never inside one.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars == 120) return s.substr(0, i) + "\u2026";
    ++chars;
  }
  return s;
}

json ranked_counts(const std::map<std::string, std::uint64_t>& counts, std::size_t limit) {
  std::vector<std::pair<std::string, std::uint64_t>> v(counts.begin(), counts.end());
  // The map hands the pairs over in name order, and a stable sort keeps that order among equal
  // counts.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  json out = json::array();
  for (std::size_t i = 0; i < v.size() && i < limit; ++i) out.push_back({{"count", v[i].second}, {"name", core::lossy_utf8(v[i].first)}});
  return out;
}

}  // namespace orvane::mcp
