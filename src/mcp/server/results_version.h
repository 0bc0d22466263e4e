// What the main page last said about its results: a version that changes
// whenever anything a results answer is made of changes there (the rows, their
// order, the marks, the selection, the Show filter), announced on the same
// channel as the page's answers, so it always arrives before any answer given
// after the change.
#pragma once

#include <optional>
#include <string>

namespace orvane::mcp {

// Notes the version the page announced (the `mcp_results_changed` command).
void note_results_version(std::string version);
// The last version announced; none before the page's first announcement.
std::optional<std::string> announced_results_version();

}  // namespace orvane::mcp
