// The region search and the kept-audio rebuild of the silence trim over
// interleaved PCM bytes (a WAV "data" or AIFF "SSND" body), and the same cut
// over decoded planar channels. The rebuild borrows every unchanged frame
// from the original bytes and owns only the faded frames at region edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "audio/container/pcm_samples.h"
#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

class MappedFile;

// Where the samples are and how they are laid out.
struct PcmBlock {
  std::span<const std::uint8_t> bytes;
  PcmLayout layout;
  std::size_t channels = 1;
  std::size_t frame_size = 2;  // bytes per frame
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  // When the bytes lie in this mapping, the region search drops the pages it
  // has read from this process's memory as it goes.
  const MappedFile* mapping = nullptr;
  // When the bytes lie in `mapping` and this is the mapped file's open
  // descriptor, the region search reads them from it into buffers instead.
  int fd = -1;
};

// With `given`: that list clipped to the frames (possibly empty), no minimum
// gain. Otherwise the tracker's regions over the frames, none when there is
// nothing to trim.
std::optional<RegionList> find_sound_regions(const PcmBlock& pcm, double amplitude_threshold, double pad,
                                             bool gaps, const RegionList* given);

// The length of the shortest channel (0 without channels).
std::uint64_t shortest_channel(const std::vector<std::vector<float>>& channels);

// Pushes `count` frames of planar channels (channels[c][0 .. count)) into
// the tracker: a frame is sound when any channel's magnitude is above the
// threshold.
void push_planar_frames(SilenceTracker& tracker, const float* const* channels, std::size_t channel_count,
                        std::size_t count, double amplitude_threshold);

// The tracker's regions over the first `frames` frames of planar channels,
// pushed as above.
std::optional<RegionList> find_planar_sound_regions(const std::vector<std::vector<float>>& channels,
                                                    std::uint64_t frames, std::uint32_t sample_rate,
                                                    double amplitude_threshold, double pad, bool gaps);

// The kept audio as a sequence of byte slices.
struct KeptBytes {
  std::vector<std::span<const std::uint8_t>> parts;
  std::deque<std::vector<std::uint8_t>> owned;  // the faded frames the parts point into
  std::uint64_t size = 0;
};

// The regions' frames in order, each region faded in and out over the fade
// length of `pad` (the file's own start and end excepted).
KeptBytes kept_region_parts(const PcmBlock& pcm, double pad, const RegionList& regions);
// The same as one contiguous block of bytes.
std::vector<std::uint8_t> copy_kept_regions(const PcmBlock& pcm, double pad, const RegionList& regions);

// Planar float channels replaced by their kept regions with the same fades.
void cut_planar_channels(std::vector<std::vector<float>>& channels, std::uint64_t total_frames,
                         std::uint32_t sample_rate, double pad, const RegionList& regions);

}  // namespace orvane::audio
