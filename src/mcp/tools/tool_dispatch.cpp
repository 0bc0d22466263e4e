#include "mcp/tools/tool_dispatch.h"

#include <fmt/format.h>

#include "mcp/tools/app_tools.h"
#include "mcp/tools/data_tools.h"

namespace orvane::mcp {

ToolOutcome call_tool(std::string_view name, const nlohmann::json& arguments) {
  if (auto answer = call_app_tool(name, arguments)) return std::move(*answer);
  switch (name.size()) {
    case 10:
      if (name == "get_groups") return get_groups_tool(arguments);
      break;
    case 12:
      if (name == "get_settings") return get_settings_tool(arguments);
      break;
    case 15:
      if (name == "library_profile") return library_profile_tool(arguments);
      if (name == "results_summary") return results_summary_tool(arguments);
      break;
    case 18:
      if (name == "preview_keep_order") return preview_keep_order_tool(arguments);
      if (name == "propose_keep_order") return propose_keep_order_tool(arguments);
      break;
    case 21:
      if (name == "duplicate_differences") return duplicate_differences_tool(arguments);
      break;
    default: break;
  }
  return ToolOutcome::fail(fmt::format("No tool named {}", name));
}

}  // namespace orvane::mcp
