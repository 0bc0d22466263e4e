// The data tools answered in the back end, with the running application's
// state and the window round trip.
#include <memory>

#include "mcp/tools/data_tool_calls.h"
#include "mcp/tools/data_tools.h"
#include "mcp/tools/running_tool_env.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_round_trip.h"

namespace orvane::mcp {

namespace {

ToolOutcome run(std::string_view name, const nlohmann::json& arguments) {
  std::shared_ptr<database::SharedAppState> state;
  ToolEnv env = running_tool_env(state);
  if (!env.state) return ToolOutcome::fail("Orvane isn't ready yet");
  return *run_data_tool(env, name, arguments);
}

}  // namespace

ToolOutcome library_profile_tool(const nlohmann::json& a) { return run("library_profile", a); }
ToolOutcome duplicate_differences_tool(const nlohmann::json& a) { return run("duplicate_differences", a); }
ToolOutcome preview_keep_order_tool(const nlohmann::json& a) { return run("preview_keep_order", a); }
ToolOutcome get_groups_tool(const nlohmann::json& a) { return run("get_groups", a); }
ToolOutcome propose_keep_order_tool(const nlohmann::json& a) { return run("propose_keep_order", a); }

}  // namespace orvane::mcp
