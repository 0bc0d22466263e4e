// Whether a file is there, following links. Three answers: present, missing
// (no such file, or a path component that is not a folder) and unreadable
// (the status cannot be read: a path longer than the system allows, a link
// loop, no permission on a folder on the way, an I/O error). An unreadable
// file is neither missing nor known to be there: removing its record as
// missing would be wrong, and so would keeping it in place of a copy that is
// known to be there.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::platform {

enum class FileStatus : std::uint8_t { Present, Missing, Unreadable };

// Why a file's status could not be read.
enum class UnreadableCause : std::uint8_t { None, PathTooLong, LinkLoop, NoPermission, ReadError };

struct FileLook {
  FileStatus status = FileStatus::Present;
  UnreadableCause cause = UnreadableCause::None;

  friend bool operator==(const FileLook&, const FileLook&) = default;
};

FileLook look_at_file(std::string_view path);
inline FileStatus file_status(std::string_view path) { return look_at_file(path).status; }

// A few words on the cause, for reason texts ("the path is too long").
std::string_view unreadable_cause_text(UnreadableCause cause);

}  // namespace orvane::platform
