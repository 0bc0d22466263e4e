// The identity under which a file's saved analysis is stored and reused:
// (key text, size in bytes, modification time in nanoseconds since 1970).
// A saved row is valid only while size and time still match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::store {

namespace fs = std::filesystem;

struct FileSignature {
  std::string key;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileSignature&) const = default;
};

// The other existing files, in label order, of the registered split
// multi-mono set whose first file is the path; none for any other path.
std::vector<fs::path> registered_split_partners(const fs::path& path);
// Replaces the partner lookup (tests); an empty function restores it.
using SplitPartnerFinder = std::function<std::vector<fs::path>(const fs::path&)>;
void set_split_partner_finder(SplitPartnerFinder finder);

// Size and time of one file (links followed); none when it can't be examined
// or its time lies before 1970.
std::optional<std::pair<std::uint64_t, std::int64_t>> size_and_mtime_ns(const fs::path& path);

// The signature of the path as passed in (not made absolute); for the first
// file of a split set the sizes are summed and the newest time taken.
std::optional<FileSignature> file_signature(const fs::path& path);
std::optional<FileSignature> file_signature_with_partners(const fs::path& path,
                                                          const std::vector<fs::path>& partners);

}  // namespace orvane::store
