/*
 * Finds the running executable through /proc, derives the window program's path from it and execs
 * that; a failure at either step falls through to one message and status 2.
 */
#include "launch/window_handoff.h"

#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launch/process_args.h"
#include "platform/heap_pages.h"
#include "platform/program_files.h"

namespace orvane::launch {

int hand_over_to_window_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string error;
  std::string program;
  if (ec) {
    error = ec.message();
  } else {
    program = platform::window_program_beside(self.string());
    std::vector<std::string> args = collect_args();
    if (args.empty()) args.push_back(program);
    std::vector<char*> argv;
    // These pointers refer into args, so args must stay unchanged from here until execv.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // exec discards stdio buffers, so pending output is written first.
    std::fflush(stdout);
    // The window program holds the searches' millions of records.
    platform::ask_huge_page_heaps_of_next_program();
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails, since success never returns.
    error = std::strerror(errno);
  }
  std::string text = fmt::format("Orvane could not start its window program {}: {}\n", program, error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 2;
}

}  // namespace orvane::launch
