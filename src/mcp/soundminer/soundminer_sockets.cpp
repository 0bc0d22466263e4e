/*
 * Decides where the proxies' sockets live and which folders, files and peers count as this user's.
 * A proxy prepares the folder before it makes a socket there; a client lists the candidates and
 * connects to one. Files are examined with lstat, so a link is judged as a link and not by its
 * target, and owners are compared with the effective user id. The one shared item is the
 * replaceable peer reader, guarded by a mutex.
 */
#include "mcp/soundminer/soundminer_sockets.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvane::mcp {

namespace fs = std::filesystem;

namespace {
std::mutex g_peer_mutex;
std::function<std::optional<uid_t>(int)> g_peer_reader;

std::optional<uid_t> read_peer_uid(int fd) {
  {
    // The lock is held while the replacement reader runs, so that reader must not call the setter
    // itself or it would deadlock.
    std::lock_guard lock(g_peer_mutex);
    if (g_peer_reader) return g_peer_reader(fd);
  }
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
  return cred.uid;
}
}  // namespace

fs::path soundminer_socket_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to /tmp, where the user id in the name keeps
  // users apart.
  if (runtime && runtime[0] == '/') return fs::path(runtime) / "orvan-soundminer";
  return fs::path(fmt::format("/tmp/orvan-soundminer-{}", ::getuid()));
}

bool socket_dir_is_ours(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<std::string> prepare_socket_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  // An existing entry is no failure yet: the checks below decide whether it can be used. Errors
  // from making the parents are ignored because mkdir then fails and gives the reason.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fmt::format("can't make {}: {}", dir.string(), std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fmt::format("can't read {}: {}", dir.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a folder", dir.string());
  if (st.st_uid != ::geteuid()) return fmt::format("{} belongs to another user", dir.string());
  // The mask 07777 also covers the set-id and sticky bits, so a folder left at 0755 or 01700 is
  // brought to exactly 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return fmt::format("can't restrict {}: {}", dir.string(), std::strerror(errno));
  return std::nullopt;
}

bool is_proxy_socket_name(std::string_view name) {
  constexpr std::string_view ext = ".sock";
  // The "<=" refuses a bare ".sock", whose empty digit part would pass the search below.
  // "4711.sock" passes; "4711.sock.new", the name used while a socket is being set up, doesn't.
  if (name.size() <= ext.size() || name.substr(name.size() - ext.size()) != ext) return false;
  auto digits = name.substr(0, name.size() - ext.size());
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<fs::path> proxy_socket_candidates(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!socket_dir_is_ours(dir)) return out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!is_proxy_socket_name(name)) continue;
    fs::path p = dir / std::string(name);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
    out.push_back(std::move(p));
  }
  ::closedir(d);
  return out;
}

void remove_proxy_socket(const fs::path& path) {
  if (!is_proxy_socket_name(path.filename().string())) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return;
  ::unlink(path.c_str());
}

bool peer_is_same_user(int fd) {
  auto uid = read_peer_uid(fd);
  // A peer whose user id can't be read counts as another user.
  return uid && *uid == ::geteuid();
}

void set_peer_uid_reader_for_testing(std::function<std::optional<uid_t>(int)> reader) {
  std::lock_guard lock(g_peer_mutex);
  g_peer_reader = std::move(reader);
}

}  // namespace orvane::mcp
