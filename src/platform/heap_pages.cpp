/*
 * Switches glibc's huge page heaps on through an environment variable, which the C library reads
 * only as a program starts, so the running process has to execute itself again. A mark variable
 * travels with the added tunable and tells the new process that the restart is done. Call
 * restart_with_huge_page_heaps before keep_huge_page_heaps_to_this_program: the latter removes
 * both variables, and a restart check after it would start the program over again.
 */
#include "platform/heap_pages.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane::platform {

namespace {
constexpr const char* kTunables = "GLIBC_TUNABLES";
// Set beside the tunable when we add it, so only our own addition is taken out.
constexpr const char* kAddedMark = "ORV_HUGE_PAGE_HEAPS";

// Empty entries are dropped, so "a::b:" gives a and b. The views point into the caller's text and
// must not outlive it.
std::vector<std::string_view> entries_of(std::string_view value) {
  std::vector<std::string_view> out;
  while (!value.empty()) {
    const auto colon = value.find(':');
    const std::string_view entry = value.substr(0, colon);
    if (!entry.empty()) out.push_back(entry);
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return out;
}
}  // namespace

std::string tunables_with_huge_page_heaps(std::optional<std::string_view> current) {
  if (!current || current->empty()) return std::string(kHugePageHeapTunable);
  // An existing hugetlb entry wins whatever its value, so a user's own choice isn't overridden.
  for (std::string_view entry : entries_of(*current))
    if (entry.starts_with("glibc.malloc.hugetlb=")) return std::string(*current);
  return std::string(*current) + ":" + std::string(kHugePageHeapTunable);
}

std::optional<std::string> tunables_without_huge_page_heaps(std::string_view current) {
  std::string out;
  for (std::string_view entry : entries_of(current)) {
    // Only an exact match is removed; the same tunable with another value stays.
    if (entry == kHugePageHeapTunable) continue;
    if (!out.empty()) out.push_back(':');
    out += entry;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void ask_huge_page_heaps_of_next_program() {
  const char* current = std::getenv(kTunables);
  const std::string wanted = tunables_with_huge_page_heaps(current ? std::optional<std::string_view>(current) : std::nullopt);
  // Nothing was added, so no mark is set and the later cleanup leaves the user's value alone.
  if (current && wanted == current) return;
  ::setenv(kTunables, wanted.c_str(), 1);
  ::setenv(kAddedMark, "1", 1);
}

void keep_huge_page_heaps_to_this_program() {
  if (!std::getenv(kAddedMark)) return;
  ::unsetenv(kAddedMark);
  const char* current = std::getenv(kTunables);
  if (!current) return;
  if (auto rest = tunables_without_huge_page_heaps(current)) ::setenv(kTunables, rest->c_str(), 1);
  else ::unsetenv(kTunables);
}

void restart_with_huge_page_heaps(char** argv) {
  if (std::getenv(kAddedMark)) return;
  const char* current = std::getenv(kTunables);
  if (current && tunables_with_huge_page_heaps(current) == current) return;
  // execv passes on the current environment, so both variables must be set before it. It returns
  // only on failure.
  ask_huge_page_heaps_of_next_program();
  ::execv("/proc/self/exe", argv);
  // Not started again: go on as this process is.
  ::unsetenv(kAddedMark);
  if (current) ::setenv(kTunables, current, 1);
  else ::unsetenv(kTunables);
}

}  // namespace orvane::platform
