// Process-wide logging front: every subsystem logs through these calls with a
// target (the module path, e.g. "orvan_lib::search") and a level. The window
// application installs the file logger at start; the command-line modes have
// none, and then records go nowhere.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::core::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// Where records go. Implementations must be thread-safe.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
  virtual void flush() {}
};

// Installs the process-wide sink (nullptr removes it). Returns the previous one.
std::shared_ptr<Sink> install(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
void flush();

template <class... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  at(Level::Trace, target, f, std::forward<A>(args)...);
}

}  // namespace orvane::core::log
