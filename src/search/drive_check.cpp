/*
 * Deals with unconnected or unreadable drives at three points of a search. probe_drive_permissions
 * opens a few files per drive and gives a message on the first refusal. mark_offline_unscanned
 * tags unread records whose drive is gone, and report_offline_drives later takes those tags off
 * again while counting them, so it has to run after everything that relies on the Offline tag. The
 * probe and the report walk the records through DriveStates and keep a pointer to the current
 * drive's counter, which makes runs of records on one drive cheap.
 */
#include "search/drive_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cerrno>
#include <map>
#include <unordered_map>

#include "core/log.h"
#include "core/progress.h"
#include "platform/volumes.h"
#include "search/drive_states.h"
#include "core/path_names.h"

namespace orvane::search {

namespace {
constexpr const char* kCommands = "orvan_lib::commands";

// Trailing slashes are skipped by finding the last other character: in "/Volumes/SFX/" that is
// index 11, the slash before it is 8, so three characters from index 9 give "SFX". A root of
// slashes alone gives an empty string.
std::string last_component(const std::string& root) {
  auto p = root.find_last_not_of('/');
  if (p == std::string::npos) return {};
  auto s = root.rfind('/', p);
  return root.substr(s == std::string::npos ? 0 : s + 1, p - (s == std::string::npos ? 0 : s + 1) + 1);
}
}  // namespace

void emit_search_reason(const core::AppHandle& app, const std::string& reason, const std::string& detail) {
  nlohmann::ordered_json payload;
  payload["reason"] = reason;
  payload["detail"] = detail;
  app.emit("search-reason", payload);
}

std::optional<std::string> probe_drive_permissions(const core::AppHandle& app, const records::RecordGroups& groups) {
  core::begin_stage(app, "Checking drives");
  core::report_status(app, "Starting", 0, "Checking drives");
  // Probe count per drive; paths outside any volume share the empty key.
  std::unordered_map<std::string, unsigned> tries;
  DriveStates walk;
  // A copy and not a reference, because walk.root returns a reference to a member that its next
  // call may overwrite.
  std::optional<std::string> last_root;
  unsigned* count_of_last = nullptr;
  for (const auto& group : groups) {
    for (const auto& r : group) {
      const auto& root = walk.root(r.path);
      // The pointer test covers the first record: if it lies outside any volume, its root and
      // last_root are both empty and would compare equal. The pointer stays good as tries grows,
      // since unordered_map does not move its elements.
      if (!count_of_last || root != last_root) {
        last_root = root;
        count_of_last = &tries[root.value_or(std::string())];
      }
      unsigned& count = *count_of_last;
      if (count > 4) continue;
      // Files on a drive that isn't connected are passed over without using up a try.
      if (walk.offline(r.path)) continue;
      ++count;
      // Non-blocking, so that a record naming a FIFO does not hang the search.
      int fd = ::open(records::disk_path(r).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (fd >= 0) {
        ::close(fd);
        // Any value above 4 closes the drive, so one file that opens ends its probing. Other
        // failures, such as a missing file, add 1 each, and the fifth closes it too.
        count = 5;
      } else if (errno == EACCES || errno == EPERM) {
        return fmt::format(fmt::runtime(kPermissionMessage), core::path_file_name(r.path));
      }
    }
  }
  core::report_status(app, "Starting", 100, "Checking drives");
  return std::nullopt;
}

void mark_offline_unscanned(records::RecordGroups& groups, const std::vector<bool>& read) {
  std::size_t i = 0;
  for (auto& group : groups) {
    for (auto& r : group) {
      if (i >= read.size()) return;
      // The volume is asked last, so the probe is spared for records that were read or are already
      // tagged InvalidPath.
      if (!read[i] && !r.algorithms.contains(records::Algorithm::InvalidPath) && platform::volume_offline(r.path))
        r.algorithms.insert(records::Algorithm::Offline);
      // Runs on across groups: after a first group of two records, the next group's first record
      // pairs with read[2].
      ++i;
    }
  }
}

void report_offline_drives(const core::AppHandle& app, records::RecordGroups& groups) {
  core::begin_stage(app, "Finishing");
  core::report_status(app, "Final Checks", 0, "Checking offline drives");
  // Counted by all workers, each over its own run of groups with its own
  // drive walk (records of one drive mostly lie side by side), then added up.
  using Counts = std::map<std::string, std::uint64_t>;
  // Each range covers different groups, so the workers can remove tags without a lock. The local
  // map may already hold counts from an earlier range, so it must be added to, not reset.
  Counts counts = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, groups.size(), 4096), Counts{},
      [&](const tbb::blocked_range<std::size_t>& range, Counts local) {
        DriveStates walk;
        std::optional<std::string> last_root;
        std::uint64_t* count_of_last = nullptr;
        for (std::size_t g = range.begin(); g != range.end(); ++g) {
          for (auto& r : groups[g]) {
            if (!r.algorithms.contains(records::Algorithm::Offline)) continue;
            r.algorithms.remove(records::Algorithm::Offline);
            const auto& root = walk.root(r.path);
            if (!count_of_last || root != last_root) {
              last_root = root;
              std::string name = root ? last_component(*root) : std::string();
              // Records outside any volume share this name. Counts are kept by shown name, so two
              // roots with the same last component are added together.
              if (name.empty()) name = "a drive";
              count_of_last = &local[name];
            }
            ++*count_of_last;
          }
        }
        return local;
      },
      [](Counts a, const Counts& b) {
        for (const auto& [name, count] : b) a[name] += count;
        return a;
      });
  if (!counts.empty()) {
    std::string list;
    for (const auto& [name, count] : counts) {
      if (!list.empty()) list += ", ";
      // The map is sorted by name, which gives a list such as: 12 on “Ambience”, 3 on “SFX”.
      list += fmt::format("{} on “{}”", count, name);
    }
    core::log::info(kCommands, "Offline: {}", list);
    emit_search_reason(app, "Media Offline",
                       fmt::format("Skipped files whose drive isn't connected: {}. Connect the drive and search again.",
                                   list));
  }
  core::report_status(app, "Final Checks", 30, "Checking offline drives");
}

}  // namespace orvane::search
