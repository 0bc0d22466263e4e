// Moving files to the user's Trash through GIO (the freedesktop Trash in the
// user data folder, or the drive's own Trash folder for other drives).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// Trashes every path in order; stops at the first failure and answers its
// text (paths before it stay in the Trash). None on success.
std::optional<std::string> move_to_trash(const std::vector<std::filesystem::path>& paths);

// Trashes every path, going on past failures: one entry per path, empty on
// success, else the failure's text.
std::vector<std::string> move_each_to_trash(const std::vector<std::filesystem::path>& paths);

// The folder of the home Trash that GIO uses ("<user data>/Trash/files").
std::filesystem::path home_trash_files_dir();

}  // namespace orvane::platform
