// Opening a folder, file or URL with the desktop's default application,
// without waiting for it (the stand-in for the macOS "open" program).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orvane::platform {

// Shows `path` (a folder or a file) with its default application. Answers
// the error text when no application could be started, none otherwise.
std::optional<std::string> open_path(const std::filesystem::path& path);
// Opens a URL (https:, mailto:, file:) with its default application.
std::optional<std::string> open_url(const std::string& url);

// Replaces the launcher for tests (nothing is started then); an empty
// function restores the desktop's. The argument is the URI to open.
void set_opener_for_testing(std::function<std::optional<std::string>(const std::string& uri)> opener);

}  // namespace orvane::platform
