// The process arguments as the operating system gave them, program path
// first, for the roles that read them themselves.
#pragma once

#include <string>
#include <vector>

namespace orvane::launch {

// Recorded by the entry before any role runs.
void set_process_args(int argc, char** argv);
// The recorded arguments; empty before the entry recorded them.
std::vector<std::string> collect_args();

}  // namespace orvane::launch
