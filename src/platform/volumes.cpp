/*
 * Decides whether a path lies on a removable or extra volume and whether that volume is there now.
 * The path's text alone gives the volume root; the root is then checked on disk and against the
 * mount table, and the result is cached per root for a few seconds so that many paths on one
 * volume cost one check. The replaceable reader and path prefix sit behind one mutex, the cache
 * behind a shared one, and neither is held while the disk is checked.
 */
#include "platform/volumes.h"

#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  std::mutex mutex;
  std::function<std::optional<MountTable>()> reader;
  std::optional<std::filesystem::path> prefix;
};

Probe& probe() {
  static Probe p;
  return p;
}

// Absent implies offline, but not the reverse: an empty folder left behind at an unmounted mount
// point is offline and not absent.
struct RootState {
  bool offline = false;
  bool absent = false;  // no folder at all where the root should be
};

struct CacheEntry {
  RootState state;
  Clock::time_point tested;
};

struct Cache {
  std::shared_mutex mutex;
  std::unordered_map<std::string, CacheEntry> entries;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Splits at slashes, dropping empty and "." parts but keeping "..": "/mnt//a/./b" gives mnt, a, b.
// The views point into `path` and must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    auto comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") out.push_back(comp);
    i = j + 1;
  }
  return out;
}

bool ordinary(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The kernel writes spaces and similar characters in mount points as a backslash and three octal
// digits: "\040" is 0*64 + 4*8 + 0 = 32, a space. A first digit of at most 3 keeps the value
// within a byte; anything else is copied unchanged.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

MountTable MountTable::parse_mountinfo(std::string_view text) {
  MountTable table;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // id parent major:minor root mount-point options ...
    std::size_t pos = 0;
    std::string_view field;
    // After five rounds `field` holds the mount point; on a shorter line it ends up empty and the
    // line is skipped.
    for (int i = 0; i < 5; ++i) {
      while (pos < line.size() && line[pos] == ' ') ++pos;
      auto next = line.find(' ', pos);
      if (next == std::string_view::npos) next = line.size();
      field = line.substr(pos, next - pos);
      pos = next;
    }
    if (!field.empty() && field.front() == '/') table.mount_points.insert(unescape_mount_field(field));
  }
  return table;
}

std::optional<MountTable> MountTable::read_system() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

// Works on text only, without touching the disk: "/media/user/USB/a.wav" gives "/media/user/USB",
// while "/media/user" is too short and gives none. The root is rebuilt from its parts, so
// "/mnt//disk/x" and "/mnt/disk/y" share one cache key.
std::optional<std::string> volume_root(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  auto c = components(path);
  auto join = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back('/');
      out.append(c[i]);
    }
    return out;
  };
  // A ".." in a name position would lead out of the volume folder, so such paths count as having
  // no volume.
  if (c.size() >= 2 && c[0] == "Volumes" && ordinary(c[1])) return join(2);
  if (c.size() >= 2 && c[0] == "mnt" && ordinary(c[1])) return join(2);
  if (c.size() >= 3 && c[0] == "media" && ordinary(c[1]) && ordinary(c[2])) return join(3);
  if (c.size() >= 4 && c[0] == "run" && c[1] == "media" && ordinary(c[2]) && ordinary(c[3]))
    return join(4);
  return std::nullopt;
}

namespace {
RootState probe_root(const std::string& root) {
  std::function<std::optional<MountTable>()> reader;
  std::optional<std::filesystem::path> prefix;
  {
    auto& p = probe();
    std::lock_guard lock(p.mutex);
    // Copied out so that neither the reader nor a slow disk call runs under the mutex.
    reader = p.reader;
    prefix = p.prefix;
  }
  std::string probed = prefix ? (prefix->string() + root) : root;
  struct stat st {};
  // Only a missing path counts as absent; other errors, such as a denied permission or an I/O
  // error, mean offline with the folder perhaps still there.
  if (::stat(probed.c_str(), &st) != 0) return {true, errno == ENOENT || errno == ENOTDIR};
  if (!S_ISDIR(st.st_mode)) return {true, true};
  auto table = reader ? reader() : MountTable::read_system();
  // Without a readable mount table the folder's presence is all we know.
  if (!table) return {false, false};
  // The folder exists, so what remains is whether something is mounted on it. The lookup uses the
  // prefixed path, so a replacement table must list its mount points with the prefix.
  return {!table->contains(probed), false};
}

// The state of the path's volume root, cached per root; none for a path on
// the start-up disk.
std::optional<RootState> root_state(std::string_view path) {
  auto root = volume_root(path);
  if (!root) return std::nullopt;
  auto& c = cache();
  {
    std::shared_lock lock(c.mutex);
    auto it = c.entries.find(*root);
    // The cast drops fractions, so an entry aged 4.9 seconds still counts as 4 and is used; from 5
    // seconds on the root is probed again.
    if (it != c.entries.end() &&
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - it->second.tested).count() <= 4)
      return it->second.state;
  }
  // Probed without the lock, since stat can hang on a dead network mount and would hold up lookups
  // of other volumes. Two threads may probe the same root at once; the later one's entry stays.
  const RootState state = probe_root(*root);
  std::unique_lock lock(c.mutex);
  c.entries[*root] = CacheEntry{state, Clock::now()};
  return state;
}
}  // namespace

// Takes the root itself and goes past the cache in both directions: the answer is fresh and is not
// stored.
bool volume_root_offline(const std::string& root) { return probe_root(root).offline; }

// A path without a volume root is never offline; otherwise the answer may be up to five seconds
// old.
bool volume_offline(std::string_view path) {
  auto state = root_state(path);
  return state && state->offline;
}

bool volume_root_absent(std::string_view path) {
  auto state = root_state(path);
  return state && state->absent;
}

void set_mount_table_reader_for_testing(std::function<std::optional<MountTable>()> reader) {
  auto& p = probe();
  std::lock_guard lock(p.mutex);
  p.reader = std::move(reader);
}

void set_volume_probe_prefix_for_testing(std::optional<std::filesystem::path> prefix) {
  auto& p = probe();
  std::lock_guard lock(p.mutex);
  p.prefix = std::move(prefix);
}

// Needed after changing the reader or the prefix, because neither setter drops states already
// cached.
void clear_volume_cache_for_testing() {
  auto& c = cache();
  std::unique_lock lock(c.mutex);
  c.entries.clear();
}

}  // namespace orvane::platform
