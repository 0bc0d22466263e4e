/*
 * Builds the described tools once, on first use, and looks a tool up by exact name with a linear
 * scan.
 */
#include "mcp/tools/tool_table.h"

#include "mcp/tools/tool_rows.h"

namespace orvane::mcp {

const std::vector<Tool>& described_tools() {
  static const std::vector<Tool> kTools = tool_rows<WithoutBodies>();
  return kTools;
}

const Tool* find_tool(const std::vector<Tool>& tools, std::string_view name) {
  for (const auto& tool : tools)
    if (tool.name == name) return &tool;
  return nullptr;
}

}  // namespace orvane::mcp
