/*
 * Looks a tool up by name and runs it in one of two ways: a row with a body calls that body, and a
 * row without one becomes a request to the window under the tool's own name. Tool failures travel
 * as a failed ToolOutcome, while an unknown name is an empty optional until call_tool words it.
 */
#include "mcp/tools/tool_dispatch.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "mcp/tools/result_pages.h"
#include "mcp/tools/running_tool_env.h"
#include "mcp/tools/tool_helpers.h"
#include "mcp/tools/tool_rows.h"

namespace orvane::mcp {

using nlohmann::json;

namespace {

// A tool that is one request to the window: its answer, or the tool's own
// answer for a wait that ran out.
ToolOutcome ask_window_for(const Tool& tool, const ToolEnv& env, const json& args) {
  ToolOutcome answer = env.ask(tool.name, tool.sends_arguments ? args : json::object(), tool.window_wait);
  // A timeout is recognised by its error text, so other failures pass through unchanged.
  if (answer.failed() && tool.on_timeout && *answer.error == kWindowTimeout) return ToolOutcome::ok(*tool.on_timeout);
  return answer;
}

// Bodies without needs_state run outside the try and may meet a null env.state, so they must
// handle both themselves.
ToolOutcome run(const Tool& tool, const ToolEnv& env, const json& args) {
  if (!tool.body) return ask_window_for(tool, env, args);
  if (!tool.needs_state) return tool.body(tool, env, args);
  if (!env.state) return ToolOutcome::fail("Orvane isn't ready yet");
  try {
    return tool.body(tool, env, args);
  } catch (const std::exception& e) {
    return ToolOutcome::fail(e.what());
  }
}

}  // namespace

const std::vector<Tool>& runnable_tools() {
  static const std::vector<Tool> kTools = tool_rows<WithBodies>();
  return kTools;
}

std::optional<ToolOutcome> run_tool(const ToolEnv& env, std::string_view name, const json& arguments) {
  const Tool* tool = find_tool(runnable_tools(), name);
  if (!tool) return std::nullopt;
  return run(*tool, env, arguments);
}

ToolOutcome call_tool(std::string_view name, const json& arguments) {
  // Declared before env, which holds a raw state pointer, so it is destroyed after it.
  std::shared_ptr<database::SharedAppState> state;
  const ToolEnv env = running_tool_env(state);
  if (auto answer = run_tool(env, name, arguments)) return std::move(*answer);
  return ToolOutcome::fail(fmt::format("No tool named {}", name));
}

std::optional<std::string> quick_tool_answer(const json& id, std::string_view name, const json& arguments) {
  if (name != "get_results") return std::nullopt;
  const Tool* tool = find_tool(runnable_tools(), name);
  if (!tool) return std::nullopt;
  std::shared_ptr<database::SharedAppState> state;
  const ToolEnv env = running_tool_env(state);
  return kept_results_page_wire(*tool, env, id, arguments);
}

}  // namespace orvane::mcp
