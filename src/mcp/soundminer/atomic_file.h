// Reading and replacing a small settings file safely: only a regular file of
// a bounded size is read, and the new content goes to a temporary file beside
// it, which then takes the old file's place in one rename, so a crash or a
// full disk never leaves half a file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::mcp {

// Why a settings file cannot be read: the operating system's error, or a
// file that is not a regular one (a FIFO would block the open itself) or
// larger than `limit`.
struct ReadProblem {
  enum class Kind { System, NotRegular, TooLarge } kind = Kind::System;
  std::string text;            // the operating system's error text (System)
  std::uintmax_t size = 0;     // the file's size (TooLarge)
};

// Reads the whole of a regular file of at most `limit` bytes; never blocks
// on a FIFO or a device.
std::optional<ReadProblem> read_whole_file(const std::filesystem::path& path, std::string& out,
                                           std::uintmax_t limit = UINTMAX_MAX);

// Writes `content` to `path` through a temporary file and a rename. The file
// gets `mode`, or the default mode of a new file (0666 less the umask) when
// none is given. The operating system's error text on failure; the old file
// is then untouched.
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content,
                                                 std::optional<mode_t> mode);

}  // namespace orvane::mcp
