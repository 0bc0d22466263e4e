// Whether this user may change a catalogue file. SQLite writes the file
// itself and, while it changes it, a journal beside it, so both the file and
// the folder holding it must be writable.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace orvane::database {

struct WriteAccess {
  bool file_writable = true;
  bool folder_writable = true;
};

// Asked of the system for this process's user (root may write anything).
WriteAccess catalogue_write_access(const std::filesystem::path& file);

// {"file_writable", "folder_writable"}.
nlohmann::json write_access_json(const WriteAccess& access);

}  // namespace orvane::database
