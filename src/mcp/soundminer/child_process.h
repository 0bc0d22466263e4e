// Starting a helper program with its standard input and output on pipes, as
// the Soundminer proxy and link run Soundminer's MCP server.
#pragma once

#include <sys/types.h>

#include <string>
#include <variant>

namespace orvane::mcp {

struct PipedChild {
  pid_t pid = -1;
  int to_child = -1;    // the child's standard input (ours to write)
  int from_child = -1;  // the child's standard output (ours to read)
};

enum class ChildStderr { Inherit, Discard };

// Starts `path` with no arguments. Our ends of the pipes are close-on-exec.
// On failure gives the operating system's error text.
std::variant<PipedChild, std::string> start_piped_child(const std::string& path, ChildStderr stderr_mode);

}  // namespace orvane::mcp
