/*
 * Holds the application handle behind a mutex, so threads can copy it out while another sets it.
 */
#include "mcp/server/tool_context.h"

#include <mutex>

namespace orvane::mcp {

namespace {
std::mutex g_mutex;
std::optional<core::AppHandle> g_app;
}  // namespace

void set_tool_app(const core::AppHandle& app) {
  std::lock_guard lock(g_mutex);
  g_app = app;
}

std::optional<core::AppHandle> tool_app() {
  std::lock_guard lock(g_mutex);
  return g_app;
}

}  // namespace orvane::mcp
