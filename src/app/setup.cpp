/*
 * Runs the start sequence once the shell is up: it logs the system and the migration texts, opens
 * the store, starts maintenance, audio, the shared state and the MCP server. Each service is an
 * optional hook, and an empty one is logged and skipped. A standard exception from a hook is
 * logged too, and the next step still runs. Long-running hooks get detached threads, the others
 * finish before the sequence moves on.
 */
#include "app/setup.h"

#include <pthread.h>

#include <exception>
#include <string>
#include <thread>

#include "core/log.h"
#include "app/migration.h"
#include "app/service_registry.h"
#include "app/system_info.h"
#include "platform/folders.h"

namespace orvane::app {

namespace {

constexpr const char* kLogging = "orvan_lib::logging";
constexpr const char* kStore = "orvan_lib::orvan_db";
constexpr const char* kPlayback = "orvan_lib::audio::playback";
constexpr const char* kMcp = "orvan_lib::mcp";
constexpr const char* kNotInBuild = "not part of this build";

// Keeps a multi-line text in one log record: "a\nb" becomes "a | b".
std::string one_line(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += " | ";
    else
      out += c;
  }
  return out;
}

// Starts a task that lives as long as the process; nobody waits for it.
void start_task(const char* thread_name, const char* target, std::function<void(const core::AppHandle&)> body,
                const core::AppHandle& app) {
  // The thread owns copies of the body and the handle, but of the two names only the pointers.
  // Those must therefore outlive the thread, as string literals and constants do.
  std::thread([thread_name, target, body = std::move(body), app] {
    // Linux accepts at most 15 characters for a thread name; a longer one is refused and not set.
    pthread_setname_np(pthread_self(), thread_name);
    // An exception leaving the thread function would end the whole process.
    try {
      body(app);
    } catch (const std::exception& e) {
      core::log::error(target, "{} ended: {}", thread_name, e.what());
    } catch (...) {
      core::log::error(target, "{} ended with an unknown error", thread_name);
    }
  }).detach();
}

}  // namespace

void setup_app(const core::AppHandle& app) {
  // Built on the first call and kept until the process ends, so the hooks are registered only
  // once.
  static const core::AppServices services = [] {
    core::AppServices s;
    register_all_services(s);
    return s;
  }();
  setup_app_with(app, services);
}

void setup_app_with(const core::AppHandle& app, const core::AppServices& services) {
  core::log::info(kLogging, "==== Orvane v{} started ====", core::AppHandle::version());
  core::log::info(kLogging, "{}", one_line(system_info()));
  core::log::info(kLogging, "Log folder: {}", platform::log_dir().string());
  // Null when no migration texts were recorded, so they have to be set before this runs to appear
  // in the log.
  if (const auto* messages = migration_messages()) {
    for (const auto& m : *messages) core::log::info(kLogging, "{}", m);
  }

  if (services.open_saved_audio_data) {
    try {
      services.open_saved_audio_data(app);
    } catch (const std::exception& e) {
      core::log::error(kStore, "orvan.sqlite unavailable: {}", e.what());
    }
  } else {
    core::log::error(kStore, "orvan.sqlite unavailable: the saved audio data store is {}", kNotInBuild);
  }

  // Started after the attempt to open the store has returned, even when that attempt failed.
  if (services.run_store_maintenance) {
    start_task("orvan-maint", kStore, services.run_store_maintenance, app);
  } else {
    core::log::info(kStore, "Saved audio data maintenance not started: {}", kNotInBuild);
  }

  core::log::debug(kPlayback, "Explicitly initializing audio system...");
  // Gathers three failures, a returned text, an exception and a missing hook, into one warning;
  // empty means success.
  std::optional<std::string> audio_error;
  if (services.start_audio) {
    try {
      audio_error = services.start_audio();
    } catch (const std::exception& e) {
      audio_error = e.what();
    }
  } else {
    audio_error = std::string("audio playback is ") + kNotInBuild;
  }
  if (audio_error) {
    core::log::warn(kPlayback, "Audio system initialization warning: {}", *audio_error);
  } else {
    core::log::info(kPlayback, "Audio system initialized successfully");
  }

  // Created before the server thread starts, so that thread cannot run ahead of it.
  if (services.create_app_state) {
    try {
      services.create_app_state(app);
    } catch (const std::exception& e) {
      core::log::error(kLogging, "Application state not created: {}", e.what());
    }
  } else {
    core::log::warn(kLogging, "Application state not created: {}", kNotInBuild);
  }

  if (services.run_mcp_server) {
    start_task("orvan-mcp", kMcp, services.run_mcp_server, app);
  } else {
    core::log::info(kMcp, "MCP server not started: {}", kNotInBuild);
  }
}

}  // namespace orvane::app
