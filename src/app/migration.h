// What the window application does with files before anything else starts:
// carrying the settings store and the log files over from the folders of
// earlier versions (never removing the old ones), and removing stale scratch
// databases. The texts it records are written to the log once logging runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::app {

namespace fs = std::filesystem;

struct FolderMigration {
  fs::path old_dir;
  std::optional<std::vector<std::string>> names;  // none: every file
  fs::path new_dir;
};

// The carry-overs of this installation, in order: the settings store
// "orvn-save-store" from the data folder's "com.Orvane", and every log file
// from the logs folder's "com.Orvane".
std::vector<FolderMigration> default_migrations();

// Copies each regular file of `old_dir` (filtered by `names`) to `new_dir`
// when nothing exists there under its name. Appends "Copied {} -> {}" or
// "Could not copy {}: {}" to `messages`.
void carry_over(const FolderMigration& m, std::vector<std::string>& messages);

// The folders searched for "temp_scan.sqlite", in order.
std::vector<fs::path> scratch_folders();
// Removes "temp_scan.sqlite" and its "-wal" and "-shm" files when they are
// regular files. Appends "Removed {}" or "Could not remove {}: {}".
void remove_scratch_files(const fs::path& folder, std::vector<std::string>& messages);

// All carry-overs, then all scratch folders; the recorded texts in order.
std::vector<std::string> migrate_and_clean();

// The process-wide record of those texts: set once (a second value is
// dropped and false returned), never cleared.
bool set_migration_messages(std::vector<std::string> messages);
const std::vector<std::string>* migration_messages();

}  // namespace orvane::app
