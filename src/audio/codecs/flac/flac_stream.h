// FLAC streamed in runs of frames, for conversions of files too long to hold
// decoded: a reader that hands out decoded samples a run at a time (with
// every check of the whole-file decode: frame checksums, format changes,
// truncation, the MD5 signature), and a writer that encodes planar runs
// straight into a file and gives the same stream, byte for byte, as the
// whole-buffer encoder followed by the given metadata blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"

namespace orvane::audio {

class FlacStreamReader {
 public:
  // Opens the file and reads up to its STREAMINFO. Throws AudioError. A
  // seekable reader may move to any frame (seek), which ends the check of
  // the MD5 signature.
  explicit FlacStreamReader(const std::string& path, bool seekable = false);
  ~FlacStreamReader();
  FlacStreamReader(const FlacStreamReader&) = delete;
  FlacStreamReader& operator=(const FlacStreamReader&) = delete;

  std::uint32_t sample_rate() const;
  std::size_t channels() const;
  SampleFormat sample_format() const;
  // The frame count STREAMINFO announces (0: unknown).
  std::uint64_t total_frames() const;

  // Writes the next frames, up to `frames` of them, to out[c][0 ..) for each
  // channel; fewer only at the end of the stream. Throws the decode errors.
  std::size_t read(float* const* out, std::size_t frames);
  // Moves to the frame (the end at most) of a seekable reader; the next
  // read starts there. Throws AudioError when the stream cannot seek.
  void seek(std::uint64_t frame);
  // After the last read: decodes what is left and makes the end-of-stream
  // checks; frames that were never read (beyond the announced total) fail.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A metadata block to write after STREAMINFO: its type (1 .. 126) and body.
struct FlacMetadataBlock {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
};

class FlacStreamWriter {
 public:
  // Creates or truncates the file (a link there is refused) and writes
  // "fLaC", room for STREAMINFO and the blocks. Throws AudioError.
  FlacStreamWriter(const std::string& path, std::uint32_t rate, std::size_t channels, SampleFormat format,
                   const std::vector<FlacMetadataBlock>& blocks);
  ~FlacStreamWriter();
  FlacStreamWriter(const FlacStreamWriter&) = delete;
  FlacStreamWriter& operator=(const FlacStreamWriter&) = delete;

  // The next `frames` frames of every channel.
  void write(const float* const* channels, std::size_t frames);
  // Encodes what is left, writes the final STREAMINFO and flushes the file
  // to disk.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::audio
