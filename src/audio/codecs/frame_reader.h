// WAV, AIFF, FLAC and WavPack files read by our own codecs a range of frames
// at a time, from any frame: for readers that must start at once and move
// about in a long file (playback), never holding it decoded whole. The
// samples are those the codec's whole-file decode gives, checked to be finite
// numbers run by run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane::audio {

class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual std::size_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // The frame count when the file announces it.
  virtual std::optional<std::uint64_t> total_frames() const = 0;
  // Up to `frames` frames into out[c][0 ..) for each channel; fewer only at
  // the end. Throws AudioError when the file is damaged or unreadable there.
  virtual std::size_t read(float* const* out, std::size_t frames) = 0;
  // Moves to the frame (the end at most); throws AudioError on failure.
  virtual void seek(std::uint64_t frame) = 0;
};

// Opens the file with the codec its extension names. Throws AudioError when
// no codec of ours serves the extension ("No codec available for decoding
// audio file: {}") or when the codec refuses the file.
std::unique_ptr<FrameReader> open_frame_reader(const std::string& path);

}  // namespace orvane::audio
