// Whether a file is there, following links. Only "no such file" (or a path
// component that is not a folder) counts as missing: a file whose status
// cannot be read for another reason (no permission, an I/O error) is not
// reported missing, since removing its record on that ground would be wrong.
#pragma once

#include <string_view>

namespace orvane::platform {

enum class FileStatus { Present, Missing, Unreadable };

FileStatus file_status(std::string_view path);

}  // namespace orvane::platform
