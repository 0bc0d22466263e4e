/*
 * Keeps one mutex-guarded copy of the arguments, from which readers receive their own copy.
 */
#include "launch/process_args.h"

#include <mutex>

namespace orvane::launch {

namespace {
std::mutex g_mutex;
std::vector<std::string> g_args;  // guarded by g_mutex
}  // namespace

void set_process_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  // The list is built before locking, so the lock covers just the move.
  std::lock_guard lock(g_mutex);
  g_args = std::move(args);
}

std::vector<std::string> collect_args() {
  std::lock_guard lock(g_mutex);
  return g_args;
}

}  // namespace orvane::launch
