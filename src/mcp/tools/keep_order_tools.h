// The assistant's Keep Order tools: trying rules on the last search's groups
// (preview_keep_order), paging through the groups as rules decide them
// (get_groups), and asking the user in the window to adopt rules
// (propose_keep_order; only the user's click there saves anything).
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

struct Tool;

ToolOutcome preview_keep_order(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
ToolOutcome get_groups(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);
// Asks the window under the tool's name, for at most proposal_timeout().
ToolOutcome propose_keep_order(const Tool& tool, const ToolEnv& env, const nlohmann::json& args);

// How long the proposal may spend on its preview, and the window wait: at
// least `kProposeMinWait`, else what is left of `kProposeTotal`.
inline constexpr auto kProposePreviewDeadline = std::chrono::seconds(35);
inline constexpr auto kProposeMinWait = std::chrono::seconds(10);
inline constexpr auto kProposeTotal = std::chrono::seconds(50);

// The window's wait for a proposal once `spent_since_rules` went on reading
// the rules and previewing them.
std::chrono::milliseconds proposal_timeout(std::chrono::milliseconds spent_since_rules);

}  // namespace orvane::mcp
