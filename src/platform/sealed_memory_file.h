// Bytes handed to another process as a file of memory: written once, then
// sealed so that neither side can change, grow or shrink them afterwards.
// The receiver maps the file and can trust its size.
#pragma once

#include <string_view>

namespace orvane::platform {

// An open file descriptor (close-on-exec) of a memory file named `name`
// (for diagnostics only) holding exactly `bytes`, sealed against writing and
// resizing. The caller owns the descriptor. Throws std::system_error when
// the file cannot be made or filled.
int sealed_memory_file(const char* name, std::string_view bytes);

}  // namespace orvane::platform
