// Replacing a small settings file safely: the new content goes to a temporary
// file beside it, which then takes the old file's place in one rename, so a
// crash or a full disk never leaves half a file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

// Reads the whole file; the operating system's error text on failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::string& out);

// Writes `content` to `path` through a temporary file and a rename. The file
// gets `mode`, or the default mode of a new file (0666 less the umask) when
// none is given. The operating system's error text on failure; the old file
// is then untouched.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                 std::optional<mode_t> mode);

}  // namespace orvane::mcp
