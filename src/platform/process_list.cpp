/*
 * Reduces the process table to its names, in table order and with duplicates kept, unless a
 * replacement reader is set, whose answer is returned as it is.
 */
#include "platform/process_list.h"

#include "platform/process_table.h"

#include <mutex>

namespace orvane::platform {

namespace {
std::mutex g_mutex;
std::function<std::optional<std::vector<std::string>>()> g_reader;
}  // namespace

std::optional<std::vector<std::string>> running_process_names() {
  {
    std::lock_guard lock(g_mutex);
    // Runs with g_mutex held, so a reader must not call either function of this file.
    if (g_reader) return g_reader();
  }
  auto table = process_table();
  if (!table) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(table->size());
  for (auto& process : *table) names.push_back(std::move(process.name));
  return names;
}

void set_process_list_for_testing(std::function<std::optional<std::vector<std::string>>()> reader) {
  std::lock_guard lock(g_mutex);
  g_reader = std::move(reader);
}

}  // namespace orvane::platform
