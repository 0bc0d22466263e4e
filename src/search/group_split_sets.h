// The folder search's walk with split-set grouping: the regular files under
// the chosen folders (hidden entries and safe folders left out, links not
// followed), split sets recognised among them and registered, their partner
// files folded into the set's L file, each remaining file with its signature.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "store/file_signature.h"
#include "records/settings.h"

namespace orvane::search {

// Regular files under the folders, in walk order (the system's listing
// order): entries whose name begins with a dot are skipped (a chosen folder
// so named included), symbolic links are not followed below a chosen folder,
// unreadable entries are skipped, and files under a safe folder are dropped.
std::vector<std::filesystem::path> walk_audio_folders(const std::vector<std::string>& folders,
                                                      const std::vector<std::string>& safe_folders);

// Registers every L file found with at least one partner among the found
// files, drops the partners, and gives each remaining file (walk order) with
// its signature; files whose signature fails are dropped.
std::vector<std::pair<std::filesystem::path, store::FileSignature>> group_split_sets(
    const std::vector<std::string>& folders, const records::Preferences& prefs);

}  // namespace orvane::search
