// Split multi-mono sets: files that hold one channel each of one sound,
// named base.L.ext, base.R.ext, base.C.ext ... The name parser, and the
// process-wide registry of the first files of the sets found so far (the
// folder search records them; record builders add and remove them by the
// record's channel count; the Keep Order reads them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::audio {

struct SplitName {
  std::string base;       // the stem before the channel label
  std::string label;      // the label's spelling in the channel table (L, R, LFE, Ls ...)
  std::string written;    // the label as written in the name (l, R, lfe, LS ...)
  std::string extension;  // the file's extension
};

// The twelve channel labels, in channel order.
const std::vector<std::string_view>& split_channel_labels();

// A name is found when the stem and extension are valid text and the last
// dot-separated part of the stem is a channel label (ASCII case ignored), with
// a non-empty base before that dot. Pure.
std::optional<SplitName> parse_split_name(std::string_view path);

// The registry of split-set first files. Paths are compared component by
// component ("/a//b/./c" equals "/a/b/c").
bool is_split_set_path(std::string_view path);
void add_split_set_path(std::string_view path);
// Adds the path when it parses as a split name and the record has two or
// more channels; removes it when it has fewer. Other paths: nothing.
void register_split_set_path(std::string_view path, std::uint64_t channels);
std::size_t split_set_path_count();
// Empties the registry (tests only: the application never clears it).
void clear_split_set_paths_for_testing();

// The path's components joined with "/" (runs of "/" and inner "."
// components dropped, the leading "/" kept), the form paths are compared in.
std::string normalized_path_key(std::string_view path);

}  // namespace orvane::audio
