// The window application's log file: one file "Orvane.log" in the log folder,
// lines "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in local time, rotated
// by size into "Orvane_YYYY-MM-DD_HH-MM-SS.log" with at most five rotated
// files kept. Formatting goes through spdlog; the file, the rotation and the
// level filter are ours.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/log.h"

namespace orvane::app {

namespace fs = std::filesystem;

// A record that would take a non-empty log file past this size rotates it first.
inline constexpr std::uint64_t kLogRotateBytes = 5'242'880;
inline constexpr const char* kLogFileName = "Orvane.log";

// Targets whose records pass only at Warn and above: the libraries' own log
// output that we forward into the log (SQLite's error log under "sqlite",
// FFmpeg's av_log under "ffmpeg" and "ffmpeg::<component>").
bool is_library_target(std::string_view target);

struct LogFileOptions {
  fs::path dir;
  std::uint64_t rotate_bytes = kLogRotateBytes;
  // The clock for rotated names; the real clock when empty.
  std::function<std::time_t()> now;
};

// Opens (creating the folder and the file when missing) the log file and
// returns the sink; a file already at the limit is rotated before the first
// record. Never throws: a log that cannot be opened drops its records.
std::shared_ptr<core::log::Sink> open_log_file(const LogFileOptions& options);

// Opens the log file in the log folder and installs it as the process-wide sink.
void install_file_logger();

}  // namespace orvane::app
