// The catalogues on this computer: those opened recently, those in
// Soundminer's databases folder and, on request, those on connected drives,
// each with its size, record count and modification time; and the comparison
// of 2 to 12 catalogues (overlap of files and sounds, containment, shared
// libraries). Every catalogue is opened read-only through a connection of its
// own; the open database and the application state are never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/app_state.h"
#include "mcp/tools/tool_helpers.h"

namespace orvane::mcp {

namespace fs = std::filesystem;

// Appends the ".sqlite" files (any case) found in `folder` and up to `depth`
// levels of folders below it; hidden, "$" and "System Volume Information"
// entries and symbolic links are skipped; no folder is entered once `found`
// holds 200 paths.
void scan_for_databases(const fs::path& folder, unsigned depth, std::vector<fs::path>& found);

// {"is_soundminer_database", "modified", "name", "path", "records", "size_mb"}.
nlohmann::json database_stats(const fs::path& path);

// The read-only pool of one connection on the file (never created).
database::DbPool open_read_only_pool(const fs::path& path);

// The folders that hold the connected drives: /Volumes/*, /media/*/*,
// /run/media/*/*, /mnt/*.
std::vector<fs::path> connected_drive_folders();

struct ListDatabasesOptions {
  bool search_drives = false;
  std::optional<fs::path> soundminer_folder;  // none: not found
  std::vector<fs::path> drives;               // used when searching drives
};

// Never fails: the window's recent list (empty when it does not answer), the
// Soundminer folder's catalogues, and with drives the catalogues found there.
nlohmann::json list_databases(const ToolEnv& env, const ListDatabasesOptions& options);
// The same with this computer's Soundminer folder and drives.
nlohmann::json list_databases(const ToolEnv& env, bool search_drives);

ToolOutcome compare_databases(const nlohmann::json& args);

}  // namespace orvane::mcp
