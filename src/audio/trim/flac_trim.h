// The silence trim of a FLAC file. The file is decoded twice as a stream, a
// run of frames at a time: once to find the regions to keep, once to cut and
// fade them and encode them straight into the staged file with the original's
// metadata blocks, so memory stays bounded however long the file and however
// many its channels. The whole-file form (decoded whole, cut, encoded through
// the codec, given back its metadata) writes the same bytes.
#pragma once

#include <filesystem>
#include <optional>

#include "audio/trim/trim_file.h"

namespace orvane::audio {

// None: nothing to trim, and no staged file is left. Throws AudioError with
// the reason; no staged file is left then either.
std::optional<TrimOutcome> trim_flac(const std::filesystem::path& path, bool gaps, const RegionList* given,
                                     double threshold_db, double pad);

// The same on the whole decoded file.
std::optional<TrimOutcome> trim_flac_decoded(const std::filesystem::path& path, bool gaps, const RegionList* given,
                                             double threshold_db, double pad);

}  // namespace orvane::audio
