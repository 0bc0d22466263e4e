/*
 * Converts a disposal choice to and from JSON, works out where an archived file goes, and moves
 * files. A path is mirrored under the archive folder and then given a free name. Choosing the name
 * changes nothing on disk; folders are created by the move, which refuses a destination that
 * exists.
 */
#include "processing/file_disposal.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>

#include "audio/audio_error.h"

namespace orvane::processing {

namespace fs = std::filesystem;

FileDisposal file_disposal_from_json(const nlohmann::json& value) {
  // Names match exactly, case included. A plain "Archive" string has no folder and falls through
  // to the throw, as does an object with a second key.
  if (value.is_string()) {
    const std::string s = value.get<std::string>();
    if (s == "Keep") return FileDisposal::keep();
    if (s == "Trash") return FileDisposal::trash();
    if (s == "Delete") return FileDisposal::remove();
  } else if (value.is_object() && value.size() == 1 && value.contains("Archive") && value["Archive"].is_string()) {
    return FileDisposal::archive(value["Archive"].get<std::string>());
  }
  throw std::invalid_argument("unknown variant: expected Keep, Trash, Delete or Archive");
}

nlohmann::json to_json(const FileDisposal& d) {
  switch (d.kind) {
    case FileDisposal::Kind::Keep: return "Keep";
    case FileDisposal::Kind::Trash: return "Trash";
    case FileDisposal::Kind::Delete: return "Delete";
    case FileDisposal::Kind::Archive: return nlohmann::json{{"Archive", d.folder.string()}};
  }
  return "Keep";
}

fs::path mirror_path_under(const fs::path& folder, const fs::path& path) {
  // The place keeps the path's own bytes, so an archived file keeps its name.
  const std::string& text = path.native();
  fs::path rest;
  // The prefix is nine characters long: "/Volumes/Disk/a/../b.wav" under "/arch" becomes
  // "Disk/b.wav" and then "/arch/Disk/b.wav".
  if (text.rfind("/Volumes/", 0) == 0) {
    rest = fs::path(text.substr(9)).lexically_normal();
  } else {
    rest = fs::path(text).lexically_normal();
  }
  fs::path out = folder;
  for (const auto& part : rest) {
    const auto& n = part.native();
    // Appending "/" would replace the folder instead of extending it, and a leading ".." that
    // normalising cannot resolve would climb out of it.
    if (n.empty() || n == "/" || n == "." || n == "..") continue;
    out /= part;
  }
  return out;
}

fs::path archive_destination(const fs::path& folder, const fs::path& path) {
  const fs::path first = mirror_path_under(folder, path);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link also counts as taken.
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  const std::string stem = first.stem().native();
  const std::string ext = first.extension().native();
  for (unsigned n = 2;; ++n) {
    // With "take.wav" taken, the first try is "take (2).wav". Only the last extension is split
    // off, so "a.tar.gz" gives "a.tar (2).gz".
    fs::path next = first.parent_path() / fmt::format("{} ({}){}", stem, n, ext);
    if (!fs::exists(fs::symlink_status(next, ec))) return next;
  }
}

std::optional<std::string> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return audio::system_error_text(ec.value());
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno == EEXIST) return audio::system_error_text(EEXIST);
  // Another volume (or a file system without the no-replace rename): copy,
  // refusing an existing destination, then remove the source.
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return audio::system_error_text(ec.value());
  if (std::remove(from.c_str()) != 0) {
    // Saved first because the second remove can overwrite errno.
    const int err = errno;
    std::remove(to.c_str());
    return audio::system_error_text(err);
  }
  return std::nullopt;
}

}  // namespace orvane::processing
