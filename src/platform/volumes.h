// External volumes: which drive a path lies on and whether that drive is
// connected. Volume roots are "/Volumes/<name>" (paths in databases made on a
// Mac), "/media/<user>/<name>", "/run/media/<user>/<name>" and "/mnt/<name>".
// A root that is missing, unreadable or not a mount point is offline, so a
// Mac path on a machine without that drive reads as offline, never missing.
// Answers per root are cached for a few seconds so that thousands of records
// on one drive cost one test.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace orvane::platform {

// The mount points of the system's mount table.
struct MountTable {
  std::unordered_set<std::string> mount_points;

  bool contains(const std::string& path) const { return mount_points.count(path) != 0; }
  // Reads the text of /proc/self/mountinfo (mount point is the fifth field,
  // with octal escapes such as \040 for a blank).
  static MountTable parse_mountinfo(std::string_view text);
  // The running system's table, or none when it cannot be read.
  static std::optional<MountTable> read_system();
};

// The volume root of a path ("/Volumes/Drive" for "/Volumes/Drive/a.wav"),
// or none for paths on the start-up disk, relative paths and bare prefixes.
std::optional<std::string> volume_root(std::string_view path);
// True when the path lies under a volume root that is not connected now.
bool volume_offline(std::string_view path);
// True when the path lies under a volume root where there is no folder at all
// (cached like volume_offline): no file below it can exist, so a caller may
// skip looking for one.
bool volume_root_absent(std::string_view path);
// The root tested directly, without the cache.
bool volume_root_offline(const std::string& root);

// Test hooks: the mount table reader, a folder that stands in for "/" when
// roots are examined, and emptying the cache.
void set_mount_table_reader_for_testing(std::function<std::optional<MountTable>()> reader);
void set_volume_probe_prefix_for_testing(std::optional<std::filesystem::path> prefix);
void clear_volume_cache_for_testing();

}  // namespace orvane::platform
