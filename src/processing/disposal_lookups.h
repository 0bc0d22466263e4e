// Small lookups around record processing's database updates and file
// disposal: whether a failure is a lack of rights, which listed files exist,
// and the row values of trimmed and downsampled records.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::processing {

inline constexpr std::string_view kPermissionPrefix = "PERMISSION_ERROR: ";

// The text, lower-cased, names a lack of rights, a read-only or a locked
// database.
bool is_permission_error(std::string_view text);
// The same without the database words: for file operations ("permission",
// "access denied", "unauthorized", "operation not permitted").
bool is_permission_problem(std::string_view text);
// "PERMISSION_ERROR: {}" around the text when is_permission_error says so.
std::string with_permission_mark(std::string text);

// The paths whose files exist (links followed), in order; a warning for each
// other one.
std::vector<std::string> check_files_parallel(const std::vector<std::string>& paths);

struct TrimRow {
  std::string duration;
  std::uint64_t id = 0;
  std::uint64_t frames = 0;
};
struct DownsampleRow {
  std::uint64_t id = 0;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
};

std::vector<TrimRow> trimmed_id_seconds(const std::vector<std::pair<std::uint64_t, double>>& trimmed,
                                        const std::map<std::uint64_t, std::uint64_t>& frames);
std::vector<DownsampleRow> downsampled_id_rate(
    const std::vector<std::uint64_t>& ids,
    const std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint64_t>>& jobs);

}  // namespace orvane::processing
