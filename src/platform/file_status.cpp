/*
 * Sorts the outcome of one stat call into present, missing or unreadable, and puts the unreadable
 * causes into words. A cause other than None goes only with the unreadable status.
 */
#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace orvane::platform {

namespace {
UnreadableCause cause_of(int error) {
  switch (error) {
    case ENAMETOOLONG: return UnreadableCause::PathTooLong;
    case ELOOP: return UnreadableCause::LinkLoop;
    case EACCES:
    case EPERM: return UnreadableCause::NoPermission;
    default: return UnreadableCause::ReadError;
  }
}
}  // namespace

FileLook look_at_file(std::string_view path) {
  // A path holding a NUL byte names no file (and must not be cut short).
  if (path.empty() || path.find('\0') != std::string_view::npos) return {FileStatus::Missing, UnreadableCause::None};
  // stat needs a terminated string, which a string_view doesn't promise.
  std::string p(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return {FileStatus::Present, UnreadableCause::None};
  // Saved at once, because a later library call may overwrite errno.
  const int error = errno;
  // stat follows links, so a link whose target is gone also gives ENOENT and counts as missing.
  if (error == ENOENT || error == ENOTDIR) return {FileStatus::Missing, UnreadableCause::None};
  return {FileStatus::Unreadable, cause_of(error)};
}

std::string_view unreadable_cause_text(UnreadableCause cause) {
  switch (cause) {
    case UnreadableCause::PathTooLong: return "the path is too long";
    case UnreadableCause::LinkLoop: return "its links loop";
    case UnreadableCause::NoPermission: return "no permission to read its folder";
    case UnreadableCause::ReadError: return "the drive gave an error";
    case UnreadableCause::None: break;
  }
  // Reached for None, so the caller gets a usable phrase even without a cause.
  return "its status can’t be read";
}

}  // namespace orvane::platform
