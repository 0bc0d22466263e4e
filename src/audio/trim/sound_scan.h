// The sound/silence scan of interleaved PCM bytes behind the silence trim's
// region search. The frames are cut into blocks scanned in parallel on the
// work pool; each block is tested tile by tile without branches in the
// samples' own domain (integers against an integer limit, floats against the
// threshold rounded into their precision) and becomes runs of sound and
// silent frames, which one tracker takes in file order. Without gap
// shortening only the silent head and tail are read: the scan stops at the
// first and at the last sound frame. Samples of a mapped file whose
// descriptor is given are read with pread into each worker's own buffer.
#pragma once

#include <cstddef>
#include <optional>

#include "audio/trim/silence_tracker.h"
#include "audio/trim/sound_regions.h"

namespace orvane::audio {

inline constexpr std::size_t kSoundScanBlockBytes = std::size_t(1) << 20;

// The tracker's regions over the frames of `pcm`: a frame is sound when the
// magnitude of one of its samples is strictly above `amplitude_threshold`.
// `block_bytes` is the size of one parallel block (rounded to whole pages of
// frames); the result does not depend on it.
std::optional<RegionList> scan_sound_regions(const PcmBlock& pcm, double amplitude_threshold, double pad, bool gaps,
                                             std::size_t block_bytes = kSoundScanBlockBytes);

}  // namespace orvane::audio
