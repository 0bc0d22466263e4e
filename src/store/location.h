// Where the store lives: "orvan.sqlite" in the application's data folder, or
// in the folder named by "orvan-location.txt" there; why a folder can't be
// used; and writing the location file when the store moves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::store {

namespace fs = std::filesystem;

inline constexpr const char* kStoreFileName = "orvan.sqlite";
inline constexpr const char* kLocationFileName = "orvan-location.txt";

// The whole file as UTF-8 text; throws std::runtime_error when it is
// missing, unreadable or not valid UTF-8.
std::string read_text_file(const fs::path& path);
// The configured folder of the store; never fails.
fs::path orvan_folder();
// Absent when the folder exists as a directory, else the sentence why it
// can't be used.
std::optional<std::string> folder_problem(const fs::path& folder);
// Records the folder (removes the location file for the default folder);
// throws StoreError.
void write_location_file(const fs::path& folder);

}  // namespace orvane::store
