// The running processes with what the assistant's Soundminer helpers need of
// each: parent, real user and executable path (read from /proc, the stand-in
// for "ps -axo ppid=,comm="). Tests can put a fake table in place.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  uid_t uid = 0;     // the real user id
  std::string name;  // the short command name
  std::string exe;   // the executable's full path; empty when it cannot be read
};

// Every running process, or none when the table cannot be read.
std::optional<std::vector<ProcessInfo>> process_table();

void set_process_table_for_testing(std::function<std::optional<std::vector<ProcessInfo>>()> reader);

// The full path of this program's executable, or none when it cannot be
// determined. In the window program: the command-line program beside it, the
// one that others (an assistant, a Soundminer proxy) are to start.
std::optional<std::string> current_executable_path();

// Tests: replaces the answer of current_executable_path (nullopt in the
// outer optional restores the real one).
void set_current_executable_for_testing(std::optional<std::optional<std::string>> path);

}  // namespace orvane::platform
