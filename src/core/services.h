// The services of other subsystems that the setup sequence starts: the saved
// audio data store with its maintenance, the audio thread, the application
// state and the MCP server. The application fills them from every subsystem
// (app/service_registry.h); a hook left empty is a service that is not part
// of this build, and setup logs it as not started.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/events.h"

namespace orvane::core {

struct AppServices {
  // Opens the saved audio data at start, logs the outcome ("orvan.sqlite: {}
  // (schema {})" or Error "orvan.sqlite unavailable: {}") and registers its
  // managed state in both cases (open, or empty after a failure).
  std::function<void(const AppHandle&)> open_saved_audio_data;
  // The store's background maintenance; runs for the life of the process on
  // a thread of its own.
  std::function<void(const AppHandle&)> run_store_maintenance;
  // Starts the audio thread once per process and sends it the initialising
  // command; answers the reply's error text, none on success.
  std::function<std::optional<std::string>()> start_audio;
  // Creates and registers the empty application state.
  std::function<void(const AppHandle&)> create_app_state;
  // The MCP server; runs for the life of the process on a thread of its own.
  std::function<void(const AppHandle&)> run_mcp_server;
};

}  // namespace orvane::core
