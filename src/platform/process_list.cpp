#include "platform/process_list.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::optional<std::vector<std::string>>()> g_reader;
}  // namespace

std::optional<std::vector<std::string>> running_process_names() {
  {
    std::lock_guard lock(g_mutex);
    if (g_reader) return g_reader();
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "comm");
    std::string name;
    if (in && std::getline(in, name)) names.push_back(name);
  }
  return names;
}

void set_process_list_for_testing(std::function<std::optional<std::vector<std::string>>()> reader) {
  std::lock_guard lock(g_mutex);
  g_reader = std::move(reader);
}

}  // namespace orvane::platform
