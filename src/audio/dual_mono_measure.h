// The dual-mono measurement of the command-line mode `--measure-dual-mono`:
// finding the audio files under a folder and measuring each one into a CSV row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::audio {

// The report's header line (without its line break): 14 columns.
inline constexpr std::string_view kDualMonoCsvHeader =
    "path,format,channels,frames,bit_identical,max_abs_diff,level_diff_db,inverted,worst_residual_db,"
    "mean_residual_db,stopped_early,one_side_silent,keep_channel,error";

// Appends to `out` every file under `folder` (walked recursively, each
// sub-folder where the listing reaches it) whose extension, without regard to
// case, is wav, aif, aiff, flac or wv. Folders that cannot be listed add
// nothing; no error is raised and nothing is sorted.
void list_audio_files(const std::string& folder, std::vector<std::string>& out);

// One CSV row (no line break) for every path, in input order; a file that
// cannot be measured gets a row with the reason in the `error` column.
std::vector<std::string> measure_dual_mono_files(const std::vector<std::string>& paths);

// Whether this build measures files; while it does not, the measurement mode
// refuses to run rather than report rows that only carry errors.
bool dual_mono_measurement_available();

}  // namespace orvane::audio
