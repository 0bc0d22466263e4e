// The data tools that read the last search and the database's columns are not
// in this build yet: each answers so, as a tool error.
#include "mcp/data_tools.h"

#include <fmt/format.h>

namespace orvane::mcp {

namespace {
ToolOutcome not_built(std::string_view name) {
  return ToolOutcome::fail(fmt::format("The tool {} is not available in this build of Orvane yet.", name));
}
}  // namespace

ToolOutcome library_profile_tool(const nlohmann::json&) { return not_built("library_profile"); }
ToolOutcome duplicate_differences_tool(const nlohmann::json&) { return not_built("duplicate_differences"); }
ToolOutcome preview_keep_order_tool(const nlohmann::json&) { return not_built("preview_keep_order"); }
ToolOutcome get_groups_tool(const nlohmann::json&) { return not_built("get_groups"); }
ToolOutcome propose_keep_order_tool(const nlohmann::json&) { return not_built("propose_keep_order"); }

}  // namespace orvane::mcp
