// An open WavPack stream for reading: the library's reader context over bytes
// in memory (a whole file mapped read-only, or bytes handed in), served to the
// library through its stream-reader callbacks, so nothing is copied to disk.
// Also the unpacking of the whole stream into an AudioBuffer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/audio_buffer.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/io/mapped_file.h"
#include "audio/text_util.h"

struct WavpackContext;

namespace orvane::audio {

inline constexpr const char* kWavPackLogTarget = "orvan_lib::audio::codex::codecs::wavpack";

// A read position over a span of bytes, as the library's stream reader sees it.
// Over a mapped file, the pages well behind a reader going front to back are
// dropped from the process as it goes, so a long file read once is not held
// whole (a later read of them maps them again).
struct MemoryStream {
  ByteView bytes;
  std::int64_t pos = 0;
  const MappedFile* map = nullptr;
  std::int64_t released = 0;  // pages before this offset were dropped
};

class WavPackInput {
 public:
  // Maps the file and opens it; "Failed to open WavPack file: {}" when the
  // file cannot be read or the library refuses it.
  static WavPackInput open_path(const std::string& path);
  // Opens bytes the caller keeps alive for the input's lifetime.
  static WavPackInput open_bytes(ByteView bytes);
  // A second reader of the audio of the same bytes (no tag, no header).
  static WavPackInput open_audio(ByteView bytes);

  WavPackInput(WavPackInput&&) noexcept;
  WavPackInput& operator=(WavPackInput&&) = delete;
  ~WavPackInput();

  WavpackContext* context() const { return context_; }
  // The whole stream the input reads.
  ByteView bytes() const { return stream_->bytes; }

 private:
  WavPackInput() = default;
  void open(ByteView bytes, int flags);

  std::unique_ptr<MappedFile> map_;
  std::unique_ptr<MemoryStream> stream_;
  WavpackContext* context_ = nullptr;
};

// How samples of a given storage width and kind come out of the library:
// integers right-justified in whole bytes (a 20-bit file gives 24-bit values
// with the low bits clear), or normalised floats.
struct WavPackLayout {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  int bytes_per_sample = 0;
  bool is_float = false;
  SampleFormat format = SampleFormat::Int16;
};
WavPackLayout wavpack_layout(WavpackContext* context);

// Frames of a long stream that one worker decodes at least, each from a
// reader of its own that seeks to its first frame.
inline constexpr std::size_t kWavPackDecodeSliceFrames = std::size_t(1) << 19;

// Decodes every sample. A stream that ends before its announced length, or
// any block that fails its checksum, is an error: the audio would be wrong.
// A long stream whose length is known is cut into slices of at least
// `slice_frames` frames decoded side by side; the samples are the same.
AudioBuffer unpack_wavpack(const WavPackInput& input,
                           std::size_t slice_frames = kWavPackDecodeSliceFrames);
// The same samples and checks, handed to `run` a run of frames at a time
// instead of being gathered; with `stop`, ended (unchecked) when it says so.
void unpack_wavpack_runs(WavpackContext* context, const DecodedRun& run,
                         const DecodedStop& stop = {});

// Pulls up to `frames` frames from the reader's position into out[c][0 ..),
// fewer only at the end of the stream. A block that failed its checksum is an
// error.
std::size_t unpack_wavpack_frames(WavpackContext* context, const WavPackLayout& layout, float* const* out,
                                  std::size_t frames);

}  // namespace orvane::audio
