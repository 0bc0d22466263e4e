/*
 * Shows what a proposed list of keep rules would do to the last search's groups, next to the rules
 * now in force. keep_order_preview loads the columns both lists need, ranks the same copy of the
 * search with each, and compares the keepers group by group. The summary counts deciding rules,
 * ties and removals, relying on the labels decided_by_label cuts from each keeper's reason.
 * group_object describes a single group as JSON, including how similar each copy is to the kept
 * one.
 */
#include "mcp/tools/keep_order_preview.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/path_names.h"
#include "database/result_records.h"
#include "mcp/tools/extra_columns.h"
#include "search/rerank.h"

namespace orvane::mcp {

using records::FileRecord;
using records::RecordGroup;
using nlohmann::json;
using records::Algorithm;

namespace {

constexpr std::string_view kNotDecided = "Not decided (no copy could be checked)";
constexpr std::string_view kAboutThoseRules =
    "Nothing for them to decide in this search's groups. That's fine: users keep such rules as safety nets for "
    "other databases and future duplicates. A rule on a match-criteria column (all copies share its value) "
    "decides once the match criteria change. Don't suggest removing them unless the user asks.";

const std::vector<std::string>& folder_search_columns() {
  static const std::vector<std::string> kColumns = {"Pathname", "Filename",   "FilePath",    "Duration", "Channels",
                                                    "BitDepth", "SampleRate", "Description", "BWDate"};
  return kColumns;
}

// Identifies a group by its smallest record id, which doesn't depend on the order of its copies:
// ids 9, 4, 7 give 4 however they are ranked. An empty group gives 0.
std::uint64_t group_key(const RecordGroup& group) {
  if (group.empty()) return 0;
  std::uint64_t k = group.front().id;
  for (const auto& r : group) k = std::min(k, r.id);
  return k;
}

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_less(double a, double b) {
  auto key = [](double d) {
    auto bits = std::bit_cast<std::int64_t>(d);
    // For negative numbers the bits below the sign are flipped, because a larger magnitude must
    // sort lower. -0 becomes -1, just below the 0 of +0.
    return bits < 0 ? bits ^ INT64_MAX : bits;
  };
  return key(a) < key(b);
}

// A path through a third copy is as strong as its weaker link. NaN counts as unknown, so the other
// value is used, and the result is NaN only when both are.
double smaller_known(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + items[i];
  return out;
}

}  // namespace

// A record marked both Keep and OfflineCopy is not accepted as keeper. The pointer refers into
// `group` and is valid only as long as that group is; null means no copy qualifies.
const FileRecord* group_keeper(const RecordGroup& group) {
  for (const auto& r : group)
    if (r.algorithms.contains(Algorithm::Keep) && !r.algorithms.contains(Algorithm::OfflineCopy)) return &r;
  return nullptr;
}

// Shortens the keeper's reason to a label that can be counted: "Rule 2: ..." becomes "Rule 2", and
// a text starting with "First of equals" becomes "Tie". Anything after " · " is cut first.
// keep_order_preview looks up "Tie" and "Rule N" by these exact spellings, so both sides must
// change together.
std::string decided_by_label(const RecordGroup& group) {
  const FileRecord* keeper = group_keeper(group);
  if (!keeper || !keeper->why) return std::string(kNotDecided);
  std::string_view t = *keeper->why;
  if (auto cut = t.find(" \u00b7 "); cut != std::string_view::npos) t = t.substr(0, cut);
  if (t.size() >= 15 && t.starts_with("First of equals")) return "Tie";
  if (t.size() >= 5 && t.starts_with("Rule ")) {
    std::string_view rest = t.substr(5);
    return fmt::format("Rule {}", rest.substr(0, rest.find(':')));
  }
  return std::string(t);
}

// The number is the rule's position counted from 1, as in the labels; the quoted value is left out
// when the rule has none.
std::string rule_description(std::size_t number, const records::PreservationLogic& rule) {
  auto op = records::rule_operator_name(rule.op);
  if (rule.variable.empty()) return fmt::format("Rule {} ({} {})", number, rule.column, op);
  return fmt::format("Rule {} ({} {} \"{}\")", number, rule.column, op, rule.variable);
}

// Similarities are keyed by record address, so the group must not be changed or moved while this
// runs. If no copy is marked Keep, or the kept one has no similarity list, the similarity entries
// are simply left out.
json group_object(const RecordGroup& group, const std::vector<std::string>& shown) {
  // Similarity of every copy to the kept one, directly or through a third copy.
  std::unordered_map<const FileRecord*, std::pair<double, bool>> similarity;
  const FileRecord* kept = nullptr;
  // Takes the first record marked Keep, including one that is also an OfflineCopy, which
  // group_keeper would pass over.
  for (const auto& r : group)
    if (r.algorithms.contains(Algorithm::Keep)) {
      kept = &r;
      break;
    }
  if (kept) {
    if (auto kept_list = database::parse_similarity_column(*kept)) {
      for (const auto& r : group) {
        if (r.id == kept->id) continue;
        auto list = database::parse_similarity_column(r);
        if (!list) continue;
        // A direct entry for the kept copy wins over any route through a third one, even if such a
        // route would score higher.
        if (auto direct = list->find(kept->id); direct != list->end()) {
          similarity[&r] = {direct->second, false};
          continue;
        }
        // Looks for copies found in both lists and takes the strongest route. With r to x 0.9 and
        // x to kept 0.8, the route is worth 0.8; with r to y 0.7 and y to kept 0.95, it is worth
        // 0.7; the result is 0.8, marked as indirect.
        std::optional<double> best;
        for (const auto& [x, a] : *list) {
          auto b = kept_list->find(x);
          if (b == kept_list->end()) continue;
          double v = smaller_known(a, b->second);
          if (!best || total_less(*best, v)) best = v;
        }
        if (best) similarity[&r] = {*best, true};
      }
    }
  }

  // Pathname is left out because each copy already has a path entry of its own.
  std::vector<std::string> value_columns;
  for (const auto& c : shown)
    if (c != "Pathname") value_columns.push_back(c);

  json copies = json::array();
  for (const auto& r : group) {
    json copy;
    if (r.algorithms.contains(Algorithm::OfflineCopy)) copy["drive_not_connected"] = true;
    copy["kept"] = r.algorithms.contains(Algorithm::Keep);
    copy["path"] = core::lossy_utf8(r.path);
    copy["recid"] = r.id;
    if (auto it = similarity.find(&r); it != similarity.end()) {
      auto [v, through] = it->second;
      // JSON has no NaN or infinity, so such a similarity is written as null.
      copy["similarity_to_kept"] = std::isfinite(v) ? json(v) : json(nullptr);
      if (through) copy["similarity_through_another_copy"] = true;
    }
    if (!value_columns.empty()) {
      json values = json::object();
      for (const auto& c : value_columns) values[c] = shorten_value(r.column_values.find(c).value_or(""));
      copy["values"] = std::move(values);
    }
    if (r.why) {
      copy["why"] = core::lossy_utf8(*r.why);
    } else {
      // Without a recorded reason, the copy is explained by the names of its marks; Keep is
      // omitted because "kept" already says it.
      std::vector<std::string> names;
      r.algorithms.for_each([&](Algorithm a) {
        if (a != Algorithm::Keep) names.emplace_back(records::algorithm_name(a));
      });
      copy["why"] = join(names, ", ");
    }
    copies.push_back(std::move(copy));
  }
  return {{"copies", std::move(copies)}, {"decided_by", core::lossy_utf8(decided_by_label(group))}};
}

// Returns the preview, or an error text when there is no usable last search, a column query fails
// or ranking throws. The shared search is only read; both rankings work from the private copy.
std::variant<KeepOrderPreview, std::string> keep_order_preview(const ToolEnv& env,
                                                               const std::vector<records::PreservationLogic>& rules) {
  auto required = require_last_search(*env.state);
  if (auto* e = error_of(required)) return *e;
  const auto& last = *std::get<LastSearchPtr>(required);
  const auto current = current_keep_order(env, last);

  // Columns of both rule lists are loaded, because a rule whose column was never fetched would
  // have no values to compare and would distort that side of the comparison.
  std::vector<std::string> wanted = distinct_rule_columns(rules);
  for (auto& c : distinct_rule_columns(current)) wanted.push_back(std::move(c));
  auto loaded = load_missing_columns(*env.state, wanted, last);
  if (auto* e = error_of(loaded)) return *e;
  const auto& copy = std::get<search::LastSearch>(loaded);

  records::RecordGroups proposed, now;
  try {
    proposed = search::rerank_groups(copy, rules);
    now = search::rerank_groups(copy, current);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }

  // Maps each group's key to the id of its present keeper. Groups without a keeper get no entry,
  // which the comparison below treats as a state of its own.
  std::unordered_map<std::uint64_t, std::uint64_t> current_keepers;
  for (const auto& g : now)
    if (!g.empty())
      if (const auto* k = group_keeper(g)) current_keepers[group_key(g)] = k->id;

  KeepOrderPreview out;
  std::map<std::string, std::uint64_t> labels, drives, folders;
  std::uint64_t removals = 0;
  for (std::size_t i = 0; i < proposed.size(); ++i) {
    const auto& g = proposed[i];
    ++labels[decided_by_label(g)];
    const FileRecord* keeper = group_keeper(g);
    auto noted = current_keepers.find(group_key(g));
    const bool has_noted = noted != current_keepers.end();
    // A group counts as changed when the keepers differ, or when only one of the two rankings has
    // a keeper. Going from id 4 to id 7 is a change; having no keeper in both is not. The stored
    // index is the group's position in the proposed ranking.
    if ((has_noted && keeper && keeper->id != noted->second) || (has_noted != (keeper != nullptr)))
      out.changed.insert(i);
    for (const auto& r : g) {
      // Each copy without the Keep mark counts as a removal, so a group of four with one kept adds
      // three.
      if (r.algorithms.contains(Algorithm::Keep)) continue;
      ++removals;
      std::string folder = core::path_parent(r.path);
      ++drives[drive_of_path(folder)];
      ++folders[top_folder_of_path(folder)];
    }
  }

  json summary;
  summary["decided_by"] = ranked_counts(labels, 50);
  summary["files_marked_for_removal"] = removals;
  summary["groups"] = proposed.size();
  summary["keeper_changes_vs_current"] = out.changed.size();
  summary["removals_by_drive"] = ranked_counts(drives, 10);
  summary["removals_by_folder"] = ranked_counts(folders, 10);
  // Checking first avoids adding an empty "Tie" entry to the labels.
  summary["ties"] = labels.contains("Tie") ? labels["Tie"] : 0;

  // A rule is idle when no group carries its label. With three rules and the labels "Rule 1" and
  // "Tie", rules 2 and 3 are listed.
  std::vector<std::string> idle;
  for (std::size_t k = 0; k < rules.size(); ++k)
    if (!labels.contains(fmt::format("Rule {}", k + 1))) idle.push_back(rule_description(k + 1, rules[k]));
  if (!idle.empty()) {
    summary["rules_not_deciding_on_this_search"] = idle;
    summary["about_those_rules"] = kAboutThoseRules;
  }

  // A missing column list marks a folder search. The set names each unfilled column once, in
  // sorted order, however many rules use it.
  if (!copy.searched_columns) {
    std::set<std::string> others;
    const auto& filled = folder_search_columns();
    for (const auto& r : rules)
      if (std::find(filled.begin(), filled.end(), r.column) == filled.end()) others.insert(r.column);
    if (!others.empty())
      summary["note"] = fmt::format(
          "This was a folder search, which fills in only {}. Rules on {} have no values here, so they tie and pass "
          "to the next rule.",
          join(filled, ", "), join(std::vector<std::string>(others.begin(), others.end()), ", "));
  }

  // Moved only now, since the summary above still needed the groups. The indexes in `changed`
  // refer to positions in this list, so its order must be kept.
  out.groups = std::move(proposed);
  out.summary = std::move(summary);
  return out;
}

}  // namespace orvane::mcp
