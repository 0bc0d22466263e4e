// The user's folders. On macOS these are Application Support, Logs, Caches and
// Desktop under the home folder; here the XDG folders stand in for them. Every
// folder the application uses is derived from these, so tests can point HOME
// and XDG_* at a temporary folder. Nothing here creates a folder.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::platform {

namespace fs = std::filesystem;

// HOME when set and not empty, else the user database's home; none otherwise.
std::optional<fs::path> home_dir();
// Stand-in for "~/Library/Application Support": XDG_DATA_HOME or ~/.local/share.
std::optional<fs::path> user_data_dir();
// Stand-in for "~/Library/Logs": XDG_STATE_HOME or ~/.local/state.
std::optional<fs::path> user_logs_dir();
// Stand-in for "~/Library/Caches": XDG_CACHE_HOME or ~/.cache.
std::optional<fs::path> user_cache_dir();
// The Desktop: XDG_DESKTOP_DIR or ~/Desktop.
std::optional<fs::path> user_desktop_dir();

// The application's data folder: user data folder + "Orvane", or "./Orvane"
// when there is no home folder.
fs::path app_data_dir();
// The log folder: user logs folder + "Orvane", or app_data_dir() + "Logs".
fs::path log_dir();

}  // namespace orvane::platform
