/*
 * Fills a ToolEnv with callables that tools use to reach the window, the shell's controls and the
 * request pool. Those that emit an event or use a window control look it up at each call and do
 * nothing when it is absent. The state goes in as a raw pointer, so it holds only as long as the
 * caller's `keep`.
 */
#include "mcp/tools/running_tool_env.h"

#include <chrono>
#include <thread>

#include "core/window_control.h"
#include "mcp/server/request_pool.h"
#include "mcp/server/results_version.h"
#include "mcp/server/tool_context.h"
#include "mcp/server/window_round_trip.h"
#include "mcp/tools/manual.h"
#include "mcp/tools/result_pages.h"

namespace orvane::mcp {

namespace {
// Time for the answer to reach the assistant before the process ends.
constexpr auto kQuitDelay = std::chrono::milliseconds(300);
}  // namespace

ToolEnv running_tool_env(std::shared_ptr<database::SharedAppState>& keep) {
  // With no app, `keep` stays as passed in, so an empty handle gives a null env.state, which
  // get_settings tests for.
  if (auto app = tool_app()) keep = app->state().try_get<database::SharedAppState>();
  ToolEnv env;
  env.state = keep.get();
  env.ask = [](std::string_view kind, nlohmann::json payload, std::chrono::milliseconds timeout) {
    return ask_window(kind, std::move(payload), timeout);
  };
  env.show_main_window = [] {
    if (auto control = core::window_control(); control.present) control.present("main");
  };
  env.drop_arriving_answer = [] {
    if (auto app = tool_app()) app->emit_to("main", kSearchCancelledEvent, core::EventPayload::object());
  };
  env.quit_soon = [] {
    // The wait runs on a detached thread, so the calling tool returns at once.
    std::thread([] {
      std::this_thread::sleep_for(kQuitDelay);
      if (auto control = core::window_control(); control.exit) control.exit(0);
    }).detach();
  };
  env.help = [](const std::optional<std::string>& topic) { return help_sections(topic); };
  // Never destroyed: rows may still be on their way to it as the program ends.
  static ResultPages* pages = new ResultPages;
  env.result_pages = pages;
  env.results_version = [] { return announced_results_version(); };
  env.run_later = [](std::function<void()> job) { request_pool().run(std::move(job)); };
  return env;
}

}  // namespace orvane::mcp
