// The two commands that give the user the log: `export_logs` packs the log
// folder and a system description into a ZIP file, `open_log_folder` shows
// the folder in the file manager. Both answer during the call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "core/command_table.h"

namespace orvane::app {

// The content of "system-info.txt": "Orvane v{version}\nExported: {time}\n{system_info}\n".
std::string export_system_info_text();

// Writes the archive at `dest` ("system-info.txt" first, then the
// application's own log files directly in `log_folder` that are regular files
// and not links, in listing order). The archive is written to a new file
// beside `dest` and renamed over it when complete; a link, a non-regular file
// or a log file as `dest` is refused. Returns `dest` or throws CommandError
// with the answer's text; `dest` is untouched then.
std::string export_logs_to(const std::string& dest, const std::filesystem::path& log_folder);

// Creates the log folder when missing and opens it; throws CommandError.
void open_log_folder_at(const std::filesystem::path& log_folder);

void register_log_commands(core::CommandTable& table);

}  // namespace orvane::app
