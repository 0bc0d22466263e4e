// Showing folders and files in the desktop's file manager (the Finder's job on
// macOS). Folders are opened with the default handler of their file URI;
// files are revealed through the freedesktop FileManager1 D-Bus service, or
// their parent folder is opened when no file manager answers. No program named
// by a path is ever run.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orvane::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // None on success, else the system's error text.
  virtual std::optional<std::string> open_folder(const std::filesystem::path& folder) = 0;
  virtual std::optional<std::string> reveal_file(const std::filesystem::path& file) = 0;
};

std::shared_ptr<FileManager> desktop_file_manager();

}  // namespace orvane::platform
