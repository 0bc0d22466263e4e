// What happens to a file that leaves the library (kept, trashed, deleted or
// archived under a folder that mirrors its location), and the file helpers
// the disposal and the conversion jobs share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::processing {

struct FileDisposal {
  enum class Kind { Keep, Trash, Delete, Archive };
  Kind kind = Kind::Keep;
  std::filesystem::path folder;  // Archive only

  static FileDisposal keep() { return {}; }
  static FileDisposal trash() { return {Kind::Trash, {}}; }
  static FileDisposal remove() { return {Kind::Delete, {}}; }
  static FileDisposal archive(std::filesystem::path folder) { return {Kind::Archive, std::move(folder)}; }
};

// "Keep", "Trash", "Delete" or {"Archive": folder}; throws std::invalid_argument otherwise.
FileDisposal file_disposal_from_json(const nlohmann::json& value);
nlohmann::json to_json(const FileDisposal& disposal);

// The path re-rooted under the folder: "/Volumes/" removed from its start
// (else every leading "/"), the rest joined under the folder. "." and ".."
// are resolved first and any left over dropped, so the result always lies
// inside the folder.
std::filesystem::path mirror_path_under(const std::filesystem::path& folder, const std::filesystem::path& path);

// The mirrored place of the path under the archive folder, or, when a file
// (or link) is already there, the first free "name (2).ext", "name (3).ext"
// ... beside it, so an earlier archived file is never replaced.
std::filesystem::path archive_destination(const std::filesystem::path& folder, const std::filesystem::path& path);

// Moves a file, creating the destination's folders; by rename, else by a copy
// and removal of the source (the copy is removed again when the source cannot
// be). Never replaces a file at the destination. None on success, else the
// error's text.
std::optional<std::string> move_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvane::processing
