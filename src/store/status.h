// What the front end learns about the saved audio data without changing it:
// where it is and how big, why it can't be used, how much it holds, and the
// checks made before switching to another folder or file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/events.h"

namespace orvane::store {

namespace fs = std::filesystem;

struct OrvanInfo {
  std::string path, folder, default_folder;
  bool is_default = false;
  std::optional<std::string> problem;
  bool network = false;
  std::uint64_t bytes = 0;
  nlohmann::ordered_json to_json() const;
};

struct OrvanCounts {
  std::uint64_t fingerprints = 0, dual_mono = 0, unused_bytes = 0;
  nlohmann::ordered_json to_json() const;
};

struct FolderCheck {
  bool same = false, has_file = false, network = false, current_unavailable = false;
  nlohmann::ordered_json to_json() const;
};

// Reopens the store when it can, then describes it; never fails.
OrvanInfo gather_orvan_info(const core::AppHandle& app);
// Counts of the open store; none when it is closed, or the count fails or is
// interrupted by a starting transfer.
std::optional<OrvanCounts> orvan_counts(const core::AppHandle& app);
FolderCheck orvan_check_folder(const core::AppHandle& app, const fs::path& folder);
// Throws StoreError "This file isn't Orvane saved audio data." (with a cause
// when the file can't be opened at all).
void orvan_check_file(const fs::path& file);
// Built-in migrations the store in the folder still lacks; 0 without a store
// or without migration records.
std::uint64_t orvan_pending_updates(const fs::path& folder);

// True when the file system holding the path is a network one.
bool is_network_volume(const fs::path& path);
// Size of the file plus its "-wal" file; missing files count 0.
std::uint64_t orvan_bytes(const fs::path& db);

}  // namespace orvane::store
