/*
 * Finds the server program to start and reports which related programs are running, by reading the
 * process table on each call and matching executable paths by their endings. A running Soundminer
 * comes first: its bundle folder is cut out of the executable path, the server's path is built
 * from it, and both files must pass the ownership and permission test. The default location is the
 * fallback. The only shared state is the replaceable default path, guarded by a mutex.
 */
#include "mcp/soundminer/soundminer_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "platform/process_table.h"

namespace orvane::mcp {

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
fs::path g_default;

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// "<bundle>.app/Contents" of a Soundminer program path, or none.
std::optional<std::string> soundminer_contents(std::string_view exe) {
  // The leading slash makes the whole file name count, so ".../MacOS/MySoundminer" is refused.
  // "/A/Soundminer v7.app/Contents/MacOS/Soundminer" loses its last 17 characters and gives
  // "/A/Soundminer v7.app/Contents".
  constexpr std::string_view program = "/MacOS/Soundminer";
  if (!ends_with(exe, program)) return std::nullopt;
  std::string_view contents = exe.substr(0, exe.size() - program.size());
  if (!ends_with(contents, ".app/Contents")) return std::nullopt;
  return std::string(contents);
}
}  // namespace

bool not_writable_by_others(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  // A file writable by its group is safe only when that group is ours alone:
  // keep it simple and refuse group-writable files of another owner.
  if ((st.st_mode & S_IWGRP) && st.st_uid != ::getuid()) return false;
  // Root's files count as well as our own: a root-owned file with mode 0755 passes, while one with
  // 0775 was already refused above.
  return st.st_uid == ::getuid() || st.st_uid == 0;
}

std::optional<std::string> running_soundminer_server_path() {
  auto table = platform::process_table();
  if (!table) return std::nullopt;
  const uid_t me = ::getuid();
  for (const auto& p : *table) {
    if (p.uid != me) continue;
    auto contents = soundminer_contents(p.exe);
    if (!contents) continue;
    fs::path server = fs::path(*contents) / "Resources" / "SMMCPServer";
    if (!path_exists(server)) continue;
    // A bundle that fails the test is passed over, not fatal, since a later process in the table
    // may still qualify.
    if (!not_writable_by_others(p.exe) || !not_writable_by_others(server)) continue;
    return server.string();
  }
  return std::nullopt;
}

fs::path default_soundminer_server() {
  std::lock_guard lock(g_mutex);
  // An empty path means no replacement is set, which is why setting an empty one restores the
  // built-in location.
  return g_default.empty() ? fs::path(kDefaultSoundminerServer) : g_default;
}

void set_default_soundminer_server_for_testing(fs::path path) {
  std::lock_guard lock(g_mutex);
  g_default = std::move(path);
}

std::optional<std::string> soundminer_server_path() {
  if (auto running = running_soundminer_server_path()) return running;
  fs::path d = default_soundminer_server();
  if (path_exists(d) && not_writable_by_others(d)) return d.string();
  return std::nullopt;
}

bool claude_desktop_running() {
  auto table = platform::process_table();
  if (!table) return false;
  for (const auto& p : *table) {
    if (ends_with(p.exe, "/Claude.app/Contents/MacOS/Claude")) return true;
    // Claude Desktop's Linux builds.
    if (p.name == "claude-desktop" || ends_with(p.exe, "/claude-desktop")) return true;
  }
  return false;
}

std::optional<bool> foreign_soundminer_server_running() {
  auto table = platform::process_table();
  // An unreadable table must stay distinct from "none running", so it gives no value instead of
  // false.
  if (!table) return std::nullopt;
  const pid_t me = ::getpid();
  for (const auto& p : *table)
    if (ends_with(p.exe, "/Resources/SMMCPServer") && p.ppid != me) return true;
  return false;
}

}  // namespace orvane::mcp
