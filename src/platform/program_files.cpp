/*
 * Finds one program file from the other's path by swapping the file name within the same folder,
 * and reads the running program's folder from /proc.
 */
#include "platform/program_files.h"

#include <unistd.h>

#include <filesystem>

namespace orvane::platform {

namespace fs = std::filesystem;

std::string window_program_beside(const std::string& command_path) {
  return (fs::path(command_path).parent_path() / kWindowProgramName).string();
}

std::string own_program_folder() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

std::string command_program_for(const std::string& path) {
  fs::path p(path);
  if (p.filename() != kWindowProgramName) return path;
  fs::path command = p.parent_path() / kCommandProgramName;
  // A missing or non-executable command program leaves the caller with the path it passed.
  if (::access(command.c_str(), X_OK) != 0) return path;
  return command.string();
}

}  // namespace orvane::platform
