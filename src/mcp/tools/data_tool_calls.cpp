/*
 * Picks the handler of a data tool by comparing the name with fixed strings, and turns an
 * exception from the handler into a failed outcome.
 */
#include "mcp/tools/data_tool_calls.h"

#include "mcp/tools/duplicate_differences.h"
#include "mcp/tools/keep_order_tools.h"
#include "mcp/tools/library_profile.h"

namespace orvane::mcp {

std::optional<ToolOutcome> run_data_tool(const ToolEnv& env, std::string_view name, const nlohmann::json& args) {
  // The columns argument is read inside the try too, so an exception from reading it fails just
  // this call.
  try {
    if (name == "library_profile") return library_profile(env, read_columns_argument(args));
    if (name == "duplicate_differences") return duplicate_differences(env, read_columns_argument(args));
    if (name == "preview_keep_order") return preview_keep_order(env, args);
    if (name == "get_groups") return get_groups(env, args);
    if (name == "propose_keep_order") return propose_keep_order(env, args);
  } catch (const std::exception& e) {
    // A fault inside one call is that call's error.
    return ToolOutcome::fail(e.what());
  }
  // The wrappers in data_tools.cpp dereference the result unchecked, so their names must match
  // these.
  return std::nullopt;
}

}  // namespace orvane::mcp
