/*
 * Takes a kind's wait from its tool entry first, then the settings wait, and otherwise gives
 * thirty seconds.
 */
#include "mcp/tools/window_waits.h"

#include "mcp/tools/tool_helpers.h"
#include "mcp/tools/tool_table.h"

namespace orvane::mcp {

std::chrono::milliseconds window_timeout(std::string_view kind) {
  if (const Tool* tool = find_tool(described_tools(), kind)) return tool->window_wait;
  if (kind == "settings") return kSettingsWait;
  return std::chrono::seconds(30);
}

}  // namespace orvane::mcp
