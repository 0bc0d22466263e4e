/*
 * Turns the JSON arguments of three tool calls into Keep Order rules, has keep_order_preview
 * decide the last search's groups with them, and shapes its groups, summary and changed positions
 * into an answer. The rules are read, and where the caller supplied them for a preview or proposal
 * their columns are checked, before the costly preview starts. Paging works on the same preview
 * but narrows it with a GroupFilter. A proposal uses only the summary, as decoration for a dialog,
 * so it goes ahead without one. Time spent on that preview is taken off the wait for the user's
 * answer.
 */
#include "mcp/tools/keep_order_tools.h"

#include <fmt/format.h>

#include <future>
#include <thread>
#include <unordered_set>

#include "core/path_names.h"
#include "core/text.h"
#include "mcp/tools/keep_order_preview.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

using nlohmann::json;
using records::PreservationLogic;

namespace {

// The separator goes in front of each item but the first, so "A" and "B" give "A, B" and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// Conditions a group must meet together; an unset one is not checked. The texts are held in lower
// case, as lowered_string gives them, so whatever is compared with them has to be lowered in the
// same way.
struct GroupFilter {
  std::optional<std::string> decided_by, drive, path_contains;
  bool changed_only = false;
};

// A missing key and a value that is not a string both give none, so a wrongly typed filter is
// ignored instead of refused. The text goes through the same two conversions as the paths it is
// later compared with.
std::optional<std::string> lowered_string(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return core::text::ascii_lowercase(core::lossy_utf8(it->get<std::string>()));
}

// A non-negative JSON integer, else none.
std::optional<std::uint64_t> count_argument(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, so this line serves values built
  // from signed C++ integers. The sign test comes first because the cast would turn -1 into a huge
  // count. Fractional types, even 10.0, fall through to none.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// `index` must be the group's position in the whole preview, not in the filtered list, because
// `changed` holds such positions. The cheap set look-up comes first and the path scans last.
bool group_matches_filter(const GroupFilter& f, std::size_t index, const records::RecordGroup& group,
                          const std::set<std::size_t>& changed) {
  if (f.changed_only && !changed.contains(index)) return false;
  // The whole label has to match: "rule 2" finds groups decided by "Rule 2", while "rule" alone
  // finds none of them.
  if (f.decided_by && core::text::ascii_lowercase(decided_by_label(group)) != *f.decided_by) return false;
  // One copy on the drive is enough to let the group through. The filter may name the drive as
  // drive_of_path gives it, or be the beginning of the folder path: "/volumes/sfx" matches a copy
  // in "/Volumes/SFX/Doors".
  if (f.drive) {
    bool any = false;
    for (const auto& r : group) {
      std::string folder = core::path_parent(r.path);
      std::string lowered = core::text::ascii_lowercase(core::lossy_utf8(folder));
      if (core::text::ascii_lowercase(drive_of_path(folder)) == *f.drive || lowered.starts_with(*f.drive)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }
  // Searches the full path, file name included. The copy that matches here need not be the one
  // that met the drive condition.
  if (f.path_contains) {
    bool any = false;
    for (const auto& r : group)
      if (core::text::ascii_lowercase(core::lossy_utf8(r.path)).find(*f.path_contains) != std::string::npos) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  return true;
}

}  // namespace

ToolOutcome preview_keep_order(const Tool&, const ToolEnv& env, const json& args) {
  auto read = read_rules_argument(args);
  if (auto* e = error_of(read)) return ToolOutcome::fail(*e);
  const auto& rules = std::get<std::vector<PreservationLogic>>(read);
  // Checked before the preview so that the caller learns which names are wrong instead of getting
  // groups decided by rules on absent columns.
  if (auto unknown = unknown_rule_columns(*env.state, rules); !unknown.empty())
    return ToolOutcome::fail(
        fmt::format("Not columns in this database: {}. get_settings lists the columns.", join(unknown)));
  auto previewed = keep_order_preview(env, rules);
  if (auto* e = error_of(previewed)) return ToolOutcome::fail(*e);
  auto& preview = std::get<KeepOrderPreview>(previewed);

  const auto shown = distinct_rule_columns(rules);
  json samples = json::array();
  std::unordered_set<std::string> met;
  // Picks samples in search order. While there are fewer than 8, the first group with a label not
  // met yet is taken, which shows the different ways groups get decided. Groups whose keeper
  // changed can be taken at any point up to 12, so the last four places are open to them alone.
  for (std::size_t i = 0; i < preview.groups.size() && samples.size() < 12; ++i) {
    const auto& g = preview.groups[i];
    std::string label = decided_by_label(g);
    if (!met.contains(label) && samples.size() < 8) {
      met.insert(label);
      samples.push_back(group_object(g, shown));
    } else if (preview.changed.contains(i)) {
      json o = group_object(g, shown);
      o["keeper_changed"] = true;
      samples.push_back(std::move(o));
    }
  }
  json result = std::move(preview.summary);
  result["sample_groups"] = std::move(samples);
  result["saved"] = false;
  return ToolOutcome::ok(std::move(result));
}

ToolOutcome get_groups(const Tool&, const ToolEnv& env, const json& args) {
  // Comes first because the fallback below takes the current Keep Order from this search.
  auto required = require_last_search(*env.state);
  if (auto* e = error_of(required)) return ToolOutcome::fail(*e);

  std::vector<PreservationLogic> rules;
  // A missing, empty or non-array "rules" means the current Keep Order. The order of the tests
  // matters: indexing a const json object with an absent key is undefined, so contains() has to
  // come before args["rules"].
  const bool rules_given = args.is_object() && args.contains("rules") && args["rules"].is_array() &&
                           !args["rules"].empty();
  if (rules_given) {
    auto read = read_rules_argument(args);
    if (auto* e = error_of(read)) return ToolOutcome::fail(*e);
    rules = std::get<std::vector<PreservationLogic>>(read);
  } else {
    rules = current_keep_order(env, *std::get<LastSearchPtr>(required));
  }
  auto previewed = keep_order_preview(env, rules);
  if (auto* e = error_of(previewed)) return ToolOutcome::fail(*e);
  const auto& preview = std::get<KeepOrderPreview>(previewed);

  GroupFilter filter;
  filter.decided_by = lowered_string(args, "decided_by");
  filter.drive = lowered_string(args, "drive");
  filter.path_contains = lowered_string(args, "path_contains");
  if (args.is_object())
    if (auto it = args.find("changed_only"); it != args.end() && it->is_boolean()) filter.changed_only = it->get<bool>();
  // Without a limit 10 groups are given, and a request for 200 is cut to 50. A limit of 0 is
  // allowed: it gives no groups, and `more` then tells whether one matches at or after the offset.
  const std::uint64_t limit = std::min<std::uint64_t>(count_argument(args, "limit").value_or(10), 50);
  const std::uint64_t offset = count_argument(args, "offset").value_or(0);

  const auto shown = distinct_rule_columns(rules);
  json groups = json::array();
  std::uint64_t kept = 0;
  bool more = false;
  for (std::size_t i = 0; i < preview.groups.size(); ++i) {
    if (!group_matches_filter(filter, i, preview.groups[i], preview.changed)) continue;
    // `kept` numbers the matching groups from 0, so the offset counts matches and not positions in
    // the preview. With an offset of 10, matches 0 to 9 are passed over and the next page starts
    // at match 10.
    if (kept++ < offset) continue;
    // Tested only once another matching group has turned up, so `more` is true just when there is
    // one to fetch. Exactly 10 matches with a limit of 10 end the loop with `more` false.
    if (groups.size() == limit) {
      more = true;
      break;
    }
    groups.push_back(group_object(preview.groups[i], shown));
  }
  return ToolOutcome::ok({{"groups", std::move(groups)}, {"more", more}, {"offset", offset}});
}

ToolOutcome propose_keep_order(const Tool& tool, const ToolEnv& env, const json& args) {
  auto read = read_rules_argument(args);
  if (auto* e = error_of(read)) return ToolOutcome::fail(*e);
  const auto rules = std::get<std::vector<PreservationLogic>>(read);
  std::string reason;
  if (args.is_object())
    if (auto it = args.find("reason"); it != args.end() && it->is_string()) reason = it->get<std::string>();
  if (rules.empty()) return ToolOutcome::fail("Propose at least one rule");
  if (auto unknown = unknown_rule_columns(*env.state, rules); !unknown.empty())
    return ToolOutcome::fail(fmt::format("Not columns in this database: {}", join(unknown)));

  const auto start = std::chrono::steady_clock::now();
  // Stays null when the preview is late, throws or answers with an error; the user is asked about
  // the rules all the same.
  json summary = nullptr;
  {
    // The preview runs on a worker of its own so that a slow one only costs
    // its deadline; the worker finishes on its own afterwards.
    auto task = std::async(std::launch::async, [env, rules] { return keep_order_preview(env, rules); });
    // The worker captured env and rules by value, which lets it go on after this call has
    // returned.
    if (task.wait_for(kProposePreviewDeadline) == std::future_status::ready) {
      // get() rethrows what the worker threw. It is swallowed here because a proposal does not
      // depend on its summary.
      try {
        auto previewed = task.get();
        if (auto* p = std::get_if<KeepOrderPreview>(&previewed)) summary = std::move(p->summary);
      } catch (const std::exception&) {
      }
    } else {
      // The destructor of a future from std::async blocks until its task ends, so letting it go
      // out of scope here would wait out the slow preview after all. Moving it into a detached
      // thread puts that wait there.
      std::thread([t = std::move(task)]() mutable { t.wait(); }).detach();
    }
  }
  const auto wait =
      proposal_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));

  json payload = {{"reason", reason},
                  {"rules", json::parse(records::preservation_logic_to_value(rules).dump())},
                  {"summary", std::move(summary)}};
  ToolOutcome answer = env.ask(tool.name, std::move(payload), wait);
  if (answer.failed()) {
    // Running out of time is not a failure here, as the dialog stays open and can still be
    // answered. The caller is told to look at the settings later; other errors are passed on
    // unchanged.
    if (*answer.error == kWindowTimeout)
      return ToolOutcome::ok(
          {{"choice", "waiting_for_user"},
           {"note",
            "The dialog is open in Orvane. Ask the user to answer it, then call get_settings to see whether the Keep "
            "Order was saved."}});
    return answer;
  }
  // Only the exact string "declined" counts as not saved; the choice itself is handed on as the
  // window gave it.
  const bool declined = answer.value.is_string() && answer.value.get<std::string>() == "declined";
  return ToolOutcome::ok({{"choice", answer.value}, {"saved", !declined}});
}

// After a 12 s preview 38 s are left for the window. The preview is waited for at most 35 s, which
// leaves about 15 s; past 40 s the 10 s minimum takes over, also when the difference has become
// negative.
std::chrono::milliseconds proposal_timeout(std::chrono::milliseconds spent_since_rules) {
  return std::max<std::chrono::milliseconds>(kProposeMinWait, kProposeTotal - spent_since_rules);
}

}  // namespace orvane::mcp
