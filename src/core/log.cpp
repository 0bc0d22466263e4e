/*
 * Keeps one shared sink behind a mutex. Logging calls copy the pointer under the lock and use the
 * sink after releasing it, so a sink replaced meanwhile stays alive until the call ends.
 */
#include "core/log.h"

#include <atomic>
#include <mutex>

namespace orvane::core::log {
namespace {
std::mutex g_mutex;
std::shared_ptr<Sink> g_sink;  // guarded by g_mutex
}  // namespace

std::shared_ptr<Sink> install(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(g_mutex);
  std::swap(g_sink, sink);
  return sink;
}

std::shared_ptr<Sink> current() {
  std::lock_guard lock(g_mutex);
  return g_sink;
}

bool enabled(Level level, std::string_view target) {
  auto sink = current();
  return sink && sink->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (auto sink = current()) sink->write(level, target, message);
}

void flush() {
  if (auto sink = current()) sink->flush();
}

}  // namespace orvane::core::log
