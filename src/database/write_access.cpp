/*
 * Asks the system separately about a file and its folder, then renders both answers as JSON.
 */
#include "database/write_access.h"

#include <unistd.h>

namespace orvane::database {

WriteAccess catalogue_write_access(const std::filesystem::path& file) {
  WriteAccess a;
  a.file_writable = ::access(file.c_str(), W_OK) == 0;
  std::filesystem::path folder = file.parent_path();
  // A bare name such as "a.db" has an empty parent path and is looked up in the current directory.
  if (folder.empty()) folder = ".";
  a.folder_writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
  return a;
}

nlohmann::json write_access_json(const WriteAccess& access) {
  return {{"file_writable", access.file_writable}, {"folder_writable", access.folder_writable}};
}

}  // namespace orvane::database
