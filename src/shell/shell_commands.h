// The small commands that give the front end what it needs from the system:
// folder checks, Soundminer's databases folder, recent-source checks, the
// settings store's path, revealing files, and the version.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/command_table.h"
#include "platform/file_manager.h"

namespace orvane::shell {

// Soundminer's databases folder, or the error text when it cannot be found.
using DatabasesFolderFn = std::function<std::variant<std::filesystem::path, std::string>()>;
DatabasesFolderFn soundminer_databases_folder_fn();

struct ShellCommandServices {
  std::shared_ptr<platform::FileManager> files = platform::desktop_file_manager();
  DatabasesFolderFn databases_folder = soundminer_databases_folder_fn();
};

void register_shell_commands(core::CommandTable& table, ShellCommandServices services = {});

// A path as text for the front end: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvane::shell
