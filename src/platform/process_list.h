// The names of the running processes, read from /proc (the stand-in for the
// process list of "ps"). Tests can put a fake list in place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// The command name of every running process, or none when the list cannot
// be read.
std::optional<std::vector<std::string>> running_process_names();

void set_process_list_for_testing(std::function<std::optional<std::vector<std::string>>()> reader);

}  // namespace orvane::platform
