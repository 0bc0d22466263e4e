// The front end's JSON key-value settings store ("orvn-save-store" in the
// application's data folder). Every change is written at once, atomically
// (temporary file, then rename). A file that does not parse is never
// overwritten: it is reported, and changes are refused until it is dealt with.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::shell {

// The front end's settings store file in the application's data folder.
inline constexpr const char* kSettingsStoreName = "orvn-save-store";

class StoreError : public std::runtime_error {
 public:
  explicit StoreError(std::string text) : std::runtime_error(std::move(text)) {}
};

class SettingsStore {
 public:
  // Reads the file; a missing file is an empty store. Throws StoreError when
  // the file cannot be read or is not a JSON object.
  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }
  std::optional<nlohmann::json> get(const std::string& key) const;
  // Stores the value and writes the file; throws StoreError when writing fails
  // (the value in memory is then unchanged).
  void set(const std::string& key, nlohmann::json value);

 private:
  void write(const nlohmann::ordered_json& data) const;

  std::filesystem::path file_;
  nlohmann::ordered_json data_;
  mutable std::mutex mutex_;
};

// The stores the pages opened, by path, limited to files in one folder.
class SettingsStores {
 public:
  explicit SettingsStores(std::filesystem::path folder);
  // Opens (or returns the open) store for `path`: a bare file name or a path
  // inside the folder. Throws StoreError for any other path or a damaged file.
  std::shared_ptr<SettingsStore> open(const std::string& path);

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> open_;
};

}  // namespace orvane::shell
