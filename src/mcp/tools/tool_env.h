// What a tool body works with: the application state, the way to the main
// window, and the few services of the running application a tool may call
// (in tests each is a fake, and a missing one is simply not called).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "database/app_state.h"
#include "mcp/protocol/tool_outcome.h"

namespace orvane::mcp {

class ResultPages;

// One request to the main window: kind, payload, how long to wait.
using AskWindow =
    std::function<ToolOutcome(std::string_view kind, nlohmann::json payload, std::chrono::milliseconds timeout)>;

// The event that tells the main window the assistant cancelled the search.
inline constexpr std::string_view kSearchCancelledEvent = "search-cancelled-by-assistant";

struct ToolEnv {
  database::SharedAppState* state = nullptr;
  AskWindow ask;
  // Un-minimises, shows and focuses the main window when there is one.
  std::function<void()> show_main_window{};
  // Tells the main window a search was cancelled, so that an answer still
  // arriving there is dropped as the user's own Cancel drops it.
  std::function<void()> drop_arriving_answer{};
  // Ends the application with status 0 a moment later (after the answer
  // has gone out).
  std::function<void()> quit_soon{};
  // The documentation for a topic, or the list of sections without one.
  std::function<nlohmann::json(const std::optional<std::string>& topic)> help{};
  // The catalogue listing; none: this computer's own.
  std::function<nlohmann::json(const ToolEnv&, bool search_drives)> list_databases{};
  // The version of the results the main page last announced (none before
  // its first), and the rows of get_results kept from the page; without
  // either, every get_results goes to the page.
  std::function<std::optional<std::string>()> results_version{};
  ResultPages* result_pages = nullptr;
  // Runs work in the background (rows of get_results read ahead of the
  // reader); without it nothing is read ahead.
  std::function<void(std::function<void()>)> run_later{};
};

}  // namespace orvane::mcp
