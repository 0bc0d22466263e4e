/*
 * Keeps one optional version string behind a mutex; each announcement replaces the last, and
 * readers get a copy.
 */
#include "mcp/server/results_version.h"

#include <mutex>

namespace orvane::mcp {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_version;
}  // namespace

void note_results_version(std::string version) {
  std::lock_guard lock(g_mutex);
  g_version = std::move(version);
}

std::optional<std::string> announced_results_version() {
  std::lock_guard lock(g_mutex);
  return g_version;
}

}  // namespace orvane::mcp
