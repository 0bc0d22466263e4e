#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orvane::platform {

FileStatus file_status(std::string_view path) {
  // A path holding a NUL byte names no file (and must not be cut short).
  if (path.empty() || path.find('\0') != std::string_view::npos) return FileStatus::Missing;
  std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return FileStatus::Present;
  if (errno == ENOENT || errno == ENOTDIR) return FileStatus::Missing;
  return FileStatus::Unreadable;
}

}  // namespace orvane::platform
