/*
 * Works out each folder from its XDG variable, then from the home folder, and lets the
 * application's own folders fall back further so that they always have a path. The environment is
 * read anew at each call, so a changed variable shows in the next result.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orvane::platform {

namespace {
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
  return p;
}

// A relative value counts as unset: XDG_CACHE_HOME=tmp with home /home/u gives /home/u/.cache.
std::optional<fs::path> xdg_or_home(const char* var, const char* below_home) {
  if (auto p = env_path(var)) return p;
  if (auto home = home_dir()) return *home / below_home;
  return std::nullopt;
}
}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> user_logs_dir() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> user_cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }
std::optional<fs::path> user_desktop_dir() { return xdg_or_home("XDG_DESKTOP_DIR", "Desktop"); }

fs::path app_data_dir() {
  if (auto d = user_data_dir()) return *d / "Orvane";
  return fs::path(".") / "Orvane";
}

fs::path log_dir() {
  if (auto d = user_logs_dir()) return *d / "Orvane";
  // Without a state folder or a home, XDG_DATA_HOME=/srv/data still gives /srv/data/Orvane/Logs;
  // with nothing set it is ./Orvane/Logs.
  return app_data_dir() / "Logs";
}

}  // namespace orvane::platform
