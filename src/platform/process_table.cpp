#include "platform/process_table.h"

#include "platform/program_files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::optional<std::vector<ProcessInfo>>()> g_reader;
std::optional<std::optional<std::string>> g_exe;

std::string read_link(const std::filesystem::path& p) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(p, ec);
  if (ec) return {};
  std::string s = target.string();
  // A running program whose file was replaced reads "<path> (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
    s.resize(s.size() - deleted.size());
  return s;
}

// Parent id and name from /proc/<pid>/stat: "pid (name) state ppid ...";
// the name may hold spaces and parentheses, so it ends at the last ')'.
bool read_stat(const std::filesystem::path& dir, ProcessInfo& info) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!in || !std::getline(in, line)) return false;
  auto open = line.find('(');
  auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  info.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  info.ppid = static_cast<pid_t>(ppid);
  return true;
}

bool read_uid(const std::filesystem::path& dir, ProcessInfo& info) {
  std::ifstream in(dir / "status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    unsigned long real = 0;
    if (!(fields >> real)) return false;
    info.uid = static_cast<uid_t>(real);
    return true;
  }
  return false;
}
}  // namespace

std::optional<std::vector<ProcessInfo>> process_table() {
  {
    std::lock_guard lock(g_mutex);
    if (g_reader) return g_reader();
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ProcessInfo> table;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
    // A process that ended while the folder was read is simply left out.
    if (!read_stat(it->path(), info) || !read_uid(it->path(), info)) continue;
    info.exe = read_link(it->path() / "exe");
    table.push_back(std::move(info));
  }
  return table;
}

void set_process_table_for_testing(std::function<std::optional<std::vector<ProcessInfo>>()> reader) {
  std::lock_guard lock(g_mutex);
  g_reader = std::move(reader);
}

std::optional<std::string> current_executable_path() {
  {
    std::lock_guard lock(g_mutex);
    if (g_exe) return *g_exe;
  }
  std::string s = read_link("/proc/self/exe");
  if (s.empty()) return std::nullopt;
  // The window program answers for the command-line program beside it: that
  // is the one others start.
  return command_program_for(s);
}

void set_current_executable_for_testing(std::optional<std::optional<std::string>> path) {
  std::lock_guard lock(g_mutex);
  g_exe = std::move(path);
}

}  // namespace orvane::platform
