// The files of a registered split multi-mono set as found on disk, and the
// set decoded as one multichannel sound. Readers, conversions and disposal
// go through find_split_partners so a set is handled whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace orvane::audio {

// The files of the registered set the path stands for, in channel order (the
// path itself in its label's place). None when the path is not registered,
// has no split name, or fewer than two of the set's files exist. Partner
// names are tried first with the label in the case style of the path's own
// label (all upper, all lower), then in the table's spelling. Never fails.
std::optional<std::vector<std::filesystem::path>> find_split_partners(const std::filesystem::path& path);

// The set's files decoded and joined: the first file's sample rate and every
// file's channels in order, all cut to the shortest. Throws AudioError with
// "no files", "path is not valid UTF-8", "could not decode {}: {}" or
// "split files have different sample rates ({} and {} Hz)".
std::pair<std::uint32_t, std::vector<std::vector<float>>> load_split_set(
    const std::vector<std::filesystem::path>& paths);

// True when the extension is "wv" in any letter case.
bool is_wavpack_path(const std::filesystem::path& path);

}  // namespace orvane::audio
