// The process entry: picks the role (stdio bridge, Soundminer proxy, dual-mono
// measurement or the window application) from the arguments and runs it. The
// window-less roles run here, without the window's libraries; the window is
// whatever the executable hands in (the window executable runs it in place,
// the command-line program starts the window executable in its own place).
//
// With the environment variable ORV_PRINT_ROLE=1 the entry only names the role
// it chose on standard error ("role: bridge", "role: proxy",
// "role: measure <folder>", "role: window") and exits 0; a missing
// measurement folder still gives the usage text and status 2.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::launch {

enum class Role { Bridge, Proxy, MeasureUsage, Measure, Window };

struct RoleChoice {
  Role role;
  std::string folder;  // for Measure
};

// Exact byte comparison of every argument, the program path included, in a
// fixed priority: any "--mcp", else any "--soundminer", else the first
// "--measure-dual-mono" with the argument after it as the folder.
RoleChoice choose_role(const std::vector<std::string>& args);

inline constexpr const char* kMeasureUsage = "usage: Orvane --measure-dual-mono <folder> > results.csv\n";

// Writes the CSV header and the rows, each followed by "\n", under one lock of
// `out`. Answers the write error's text when a write fails.
std::optional<std::string> write_measurement_report(std::FILE* out, const std::vector<std::string>& rows);

// Runs one role; an exception that escapes it goes through the crash hook's
// report (log record when installed, message on standard error) and gives 101.
int run_guarded(const std::function<int()>& role);

// Ignores SIGPIPE and reopens closed standard descriptors on /dev/null.
void prepare_process();

// Prepares the process, records the arguments and runs the chosen role;
// `window` runs the window application and answers its exit status.
int cli_main(int argc, char** argv, const std::function<int()>& window);

}  // namespace orvane::launch
