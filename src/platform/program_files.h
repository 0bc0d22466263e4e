// The two program files of the application, side by side in one folder: the
// command-line program (the window-less roles, and the name every caller
// starts) and the window program it hands the window application to, which
// alone loads the window's libraries; beside them, the folder of the module
// the window's web view loads into its page's process.
#pragma once

#include <optional>
#include <string>

namespace orvane::platform {

inline constexpr const char* kCommandProgramName = "orvane";
inline constexpr const char* kWindowProgramName = "orvane-window";
// The folder, beside the program files, of the page process's module.
inline constexpr const char* kPageModuleFolderName = "web-extensions";

// The window program beside the command-line program at `command_path`.
std::string window_program_beside(const std::string& command_path);

// The folder of the program file this process runs (empty when it cannot
// be told).
std::string own_program_folder();

// The command-line program for a program file at `path`: the `orvane` beside
// it when `path` is the window program and that file exists, else `path`.
std::string command_program_for(const std::string& path);

}  // namespace orvane::platform
