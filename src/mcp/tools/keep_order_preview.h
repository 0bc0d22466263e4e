// The Keep Order preview: the last search's groups decided again with
// proposed rules and with the current Keep Order, side by side, and what the
// proposed rules would change. Also the group and copy objects the Keep Order
// tools answer with. Nothing is stored.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

struct KeepOrderPreview {
  records::RecordGroups groups;  // decided with the proposed rules, in search order
  nlohmann::json summary;
  std::set<std::size_t> changed;  // positions of groups whose keeper changed
};

std::variant<KeepOrderPreview, std::string> keep_order_preview(const ToolEnv& env,
                                                               const std::vector<records::PreservationLogic>& rules);

// The first record that is kept and not on an unconnected drive, if any.
const records::FileRecord* group_keeper(const records::RecordGroup& group);
// "Rule 2", "Tie", "Not decided (no copy could be checked)" or the keeper's
// reason up to its first " · ".
std::string decided_by_label(const records::RecordGroup& group);
// "Rule 1 (Library Contains \"SFX\")" / "Rule 2 (Duration Largest)".
std::string rule_description(std::size_t number, const records::PreservationLogic& rule);
// {"copies": [...], "decided_by": label}; `shown` are the columns whose values
// each copy lists (Pathname never).
nlohmann::json group_object(const records::RecordGroup& group, const std::vector<std::string>& shown);

}  // namespace orvane::mcp
