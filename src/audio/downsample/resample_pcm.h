// The sample chunk of a WAV or AIFF file resampled straight from its stored
// bytes to new stored bytes, with the triangular dither of 8- and 16-bit
// integer samples (a fixed-seed generator: the same input always gives the
// same bytes). The streamed form reads and writes the bytes block by block,
// so a long many-channel file never sits in memory as numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "audio/container/pcm_samples.h"

namespace orvane::audio {

// read(offset, out): fills out with the sample bytes at that offset of the
// sample data (whole frames). write(bytes): appends output sample bytes.
using PcmRead = std::function<void(std::uint64_t offset, std::span<std::uint8_t> out)>;
using PcmWrite = std::function<void(std::span<const std::uint8_t> bytes)>;

// The number of output frames for `frames` input frames (0 for no input).
std::uint64_t resampled_frame_count(std::uint64_t frames, std::uint32_t from, std::uint32_t to);

// Streams `frames` frames of `channels` interleaved samples in `layout`
// from `from` Hz to `to` Hz; writes exactly resampled_frame_count frames.
// Throws the resampler's AudioError.
void resample_pcm_stream(const PcmRead& read, std::size_t channels, const PcmLayout& layout, std::uint64_t frames,
                         std::uint32_t from, std::uint32_t to, const PcmWrite& write);

// The same on bytes in memory: (new sample bytes, new frame count).
std::pair<std::vector<std::uint8_t>, std::uint64_t> resample_pcm_bytes(std::span<const std::uint8_t> bytes,
                                                                       std::size_t channels, const PcmLayout& layout,
                                                                       std::uint64_t frames, std::uint32_t from,
                                                                       std::uint32_t to);

}  // namespace orvane::audio
