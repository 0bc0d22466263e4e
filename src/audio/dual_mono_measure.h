// The dual-mono measurement of the command-line mode `--measure-dual-mono`:
// finding the audio files under a folder and measuring each one into a CSV row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::audio {

// The report's header line (without its line break): 14 columns.
inline constexpr std::string_view kDualMonoCsvHeader =
    "path,format,channels,frames,bit_identical,max_abs_diff,level_diff_db,inverted,worst_residual_db,"
    "mean_residual_db,stopped_early,one_side_silent,keep_channel,error";

// Appends to `out` every file under `folder` (walked recursively, each
// sub-folder where the listing reaches it, links followed but no folder walked
// twice) whose extension, without regard to case, is wav, aif, aiff, flac or
// wv. Folders that cannot be listed add nothing; nothing is sorted.
void list_audio_files(const std::string& folder, std::vector<std::string>& out);

// One CSV row (no line break) for every path with two or more channels, in
// input order, measured on the work pool; a file that cannot be measured gets
// a row with the reason in the `error` column. Decoding is bounded by bytes:
// files wait while others hold the memory budget (a quarter of the memory,
// 512 MiB to 4 GiB), and a file larger than the budget is measured in runs.
std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths);
// The same with the budget given in bytes: a file whose decoded estimate
// exceeds it is decoded and measured a run of frames at a time.
std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths, std::uint64_t budget_bytes);

// The shortest decimal text that reads back as the same double, never in
// exponent form (0.0001 stays 0.0001).
std::string shortest_decimal(double value);

}  // namespace orvane::audio
