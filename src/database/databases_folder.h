// Soundminer's databases folder: "Databases" inside the highest-numbered
// "SoundminerV<n>" folder of the Application Support folder (here the user
// data folder stands in for it) that holds a database, else the newest one's.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace orvane::database {

namespace fs = std::filesystem;

// The Application Support stand-in (platform::user_data_dir()); none without
// a home folder.
std::optional<fs::path> application_support_folder();

// The chosen databases folder under `support`, or none without candidates.
std::optional<fs::path> find_soundminer_databases_folder(const fs::path& support);
std::optional<fs::path> find_soundminer_databases_folder();
// The found folder, else support/SoundminerV6/Databases; throws
// std::runtime_error("Could not determine home directory") without a home.
fs::path soundminer_databases_folder();

using core::text::eq_ignore_ascii_case;
// The text after the last "." of the last component; none for ".name" and
// names without a dot.
std::optional<std::string> path_extension_of(const fs::path& path);
bool has_sqlite_extension(const fs::path& path);
// The entries of a folder whose extension is "sqlite" in any ASCII case, in
// listing order; an unlistable folder gives none, unreadable entries are
// skipped.
std::vector<fs::path> sqlite_files_in(const fs::path& folder);

}  // namespace orvane::database
