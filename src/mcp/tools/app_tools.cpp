// The app tools as the server calls them: the bodies of app_tool_calls with
// the running application's state, the window round trip, the window shell's
// controls and the built-in manual.
#include "mcp/tools/app_tools.h"

#include <chrono>
#include <memory>
#include <thread>

#include "core/window_control.h"
#include "mcp/tools/app_tool_calls.h"
#include "mcp/tools/manual.h"
#include "mcp/tools/running_tool_env.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_round_trip.h"

namespace orvane::mcp {

namespace {
// Time for the answer to reach the assistant before the process ends.
constexpr auto kQuitDelay = std::chrono::milliseconds(300);
}  // namespace

ToolEnv running_tool_env(std::shared_ptr<database::SharedAppState>& keep) {
  if (auto app = tool_app()) keep = app->state().try_get<database::SharedAppState>();
  return ToolEnv{keep.get(), [](std::string_view kind, nlohmann::json payload, std::chrono::milliseconds timeout) {
                   return ask_window(kind, std::move(payload), timeout);
                 }};
}

std::optional<ToolOutcome> call_app_tool(std::string_view name, const nlohmann::json& arguments) {
  std::shared_ptr<database::SharedAppState> state;
  AppToolEnv env;
  static_cast<ToolEnv&>(env) = running_tool_env(state);
  env.show_main_window = [] {
    if (auto control = core::window_control(); control.present) control.present("main");
  };
  env.quit_soon = [] {
    std::thread([] {
      std::this_thread::sleep_for(kQuitDelay);
      if (auto control = core::window_control(); control.exit) control.exit(0);
    }).detach();
  };
  env.help = [](const std::optional<std::string>& topic) { return help_sections(topic); };
  return run_app_tool(env, name, arguments);
}

}  // namespace orvane::mcp
