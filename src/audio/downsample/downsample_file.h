// One file converted to a lower sample rate and written to a staging path
// chosen by the caller; the source is only read. WAV and AIFF/AIFC files are
// rewritten in their own container: the sample chunk resampled (streamed, so
// memory stays bounded on long many-channel files), the chunks that count
// frames or name the rate adjusted ("fmt ", "fact", "bext", "cue ", "LIST"
// adtl, "iXML", "COMM", "MARK") and every other chunk copied byte for byte.
// FLAC files are decoded, resampled and encoded a run at a time, and given
// back their metadata blocks. Other formats are refused.
#pragma once

#include <cstdint>
#include <filesystem>

namespace orvane::audio {

struct DownsampleResult {
  std::uint32_t old_rate = 0;
  std::uint32_t new_rate = 0;
  std::uint64_t frames = 0;  // per channel, of the converted file
};

// Throws AudioError with the reason ("Already at {} Hz", "Not a RIFF/WAVE
// file", "Downsampling .{} files isn't supported (WAV, AIFF and FLAC are)",
// ...). The staging path may hold a partial file after a failure.
DownsampleResult downsample_file(const std::filesystem::path& source, const std::filesystem::path& staging,
                                 std::uint32_t target);

// The FLAC conversion on the whole decoded file: decoded, resampled, encoded
// through the codec and spliced with the source's metadata blocks. Used for
// streams that do not announce their length; the streamed conversion gives
// the same bytes.
DownsampleResult downsample_flac_decoded(const std::filesystem::path& source, const std::filesystem::path& staging,
                                         std::uint32_t target);

}  // namespace orvane::audio
