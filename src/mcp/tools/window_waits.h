// How long the back end waits for the main window's answer to each kind of
// request: a tool's request under its own name waits as its entry in the
// tool table says; the window's own kinds have theirs here.
#pragma once

#include <chrono>
#include <string_view>

namespace orvane::mcp {

std::chrono::milliseconds window_timeout(std::string_view kind);

}  // namespace orvane::mcp
