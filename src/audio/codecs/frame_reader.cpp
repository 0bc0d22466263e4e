/*
 * Picks a reader by the codec name that the path's extension maps to, and hands it back behind one
 * interface. WAV and AIFF share a reader that turns a frame number into a byte offset and converts
 * raw bytes, while FLAC and WavPack pass reads and seeks on to their stream decoders. Each reader
 * keeps its own position, which read advances and seek replaces, so one reader serves one sequence
 * of calls. Each decoded run goes through the finite-sample check before read returns it.
 */
#include "audio/codecs/frame_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/codecs/pcm_region.h"
#include "audio/codecs/wav/wav_decode.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/finite_samples.h"
#include "audio/io/file_io.h"
#include "audio/io/mapped_file.h"

#include <wavpack/wavpack.h>

namespace orvane::audio {

namespace {

void check_finite(float* const* out, std::size_t channels, std::size_t frames) {
  for (std::size_t c = 0; c < channels; ++c) check_finite_samples(std::span<const float>(out[c], frames));
}

// Uncompressed samples read straight from the file with positioned reads, so
// a file that changes under the reader gives an error, not a fault.
class PcmReader final : public FrameReader {
 public:
  PcmReader(std::unique_ptr<FileHandle> file, PcmRegion region)
      : file_(std::move(file)), region_(std::move(region)) {}

  std::size_t channels() const override { return region_.channels; }
  std::uint32_t sample_rate() const override { return region_.sample_rate; }
  std::optional<std::uint64_t> total_frames() const override { return region_.frames; }

  std::size_t read(float* const* out, std::size_t frames) override {
    // The minimum is taken in 64 bits before narrowing, so a long remainder is not cut on a 32-bit
    // size_t. The subtraction cannot wrap because position_ never passes region_.frames: read adds
    // at most the remainder and seek clamps.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(frames, region_.frames - position_));
    if (n == 0) return 0;
    buffer_.resize(n * region_.frame_bytes);
    // The read fills the whole buffer or counts as the end of the data. With samples at offset 44,
    // 4-byte frames and position 1000, it starts at byte 4044.
    if (!file_->read_at(region_.offset + position_ * region_.frame_bytes, buffer_)) throw_end_of_data();
    region_.convert(buffer_.data(), n, out);
    check_finite(out, region_.channels, n);
    // Moved only after reading, converting and checking, so a run that throws leaves the reader on
    // the same frame.
    position_ += n;
    return n;
  }

  void seek(std::uint64_t frame) override { position_ = std::min(frame, region_.frames); }

 private:
  std::unique_ptr<FileHandle> file_;
  PcmRegion region_;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The mapping lasts only while the headers are parsed; later reads go through the same open
// handle, even if the path is replaced meanwhile. The region outlives the mapping, so its convert
// function must not keep pointers into the mapped bytes.
std::unique_ptr<FrameReader> open_pcm(const std::string& path, PcmRegion (*locate)(ByteView)) {
  auto file = std::make_unique<FileHandle>(path, FileHandle::Mode::Read);
  PcmRegion region;
  {
    // Only the headers of the mapping are touched.
    MappedFile map(*file);
    region = locate(map.bytes());
  }
  return std::make_unique<PcmReader>(std::move(file), std::move(region));
}

class FlacReader final : public FrameReader {
 public:
  explicit FlacReader(const std::string& path) : reader_(path, true) {}

  std::size_t channels() const override { return reader_.channels(); }
  std::uint32_t sample_rate() const override { return reader_.sample_rate(); }
  std::optional<std::uint64_t> total_frames() const override {
    // Zero means an unannounced length here, not an empty stream, so it must not reach callers as
    // a count.
    if (reader_.total_frames() == 0) return std::nullopt;
    return reader_.total_frames();
  }

  std::size_t read(float* const* out, std::size_t frames) override {
    const std::size_t n = reader_.read(out, frames);
    check_finite(out, reader_.channels(), n);
    return n;
  }

  void seek(std::uint64_t frame) override { reader_.seek(frame); }

 private:
  FlacStreamReader reader_;
};

class WavPackReader final : public FrameReader {
 public:
  explicit WavPackReader(const std::string& path)
      : input_(WavPackInput::open_path(path)), layout_(wavpack_layout(input_.context())) {}

  std::size_t channels() const override { return layout_.channels; }
  std::uint32_t sample_rate() const override { return layout_.sample_rate; }
  std::optional<std::uint64_t> total_frames() const override {
    const std::int64_t n = WavpackGetNumSamples64(input_.context());
    if (n < 0) return std::nullopt;
    return std::uint64_t(n);
  }

  std::size_t read(float* const* out, std::size_t frames) override {
    // Once the end is reached the decoder is not called again until a seek clears the flag.
    if (ended_) return 0;
    const std::size_t n = unpack_wavpack_frames(input_.context(), layout_, out, frames);
    if (n == 0) ended_ = true;
    check_finite(out, layout_.channels, n);
    return n;
  }

  void seek(std::uint64_t frame) override {
    // WavPack refuses a seek to its sample count or beyond, so the end is only noted here and the
    // decoder stays where it was. With 48000 frames, seek(48000) makes the next read return 0,
    // while seek(47999) goes to the library. An unknown total always goes to the library.
    if (const auto total = total_frames(); total && frame >= *total) {
      ended_ = true;
      return;
    }
    if (!WavpackSeekSample64(input_.context(), std::int64_t(frame)))
      throw AudioError(fmt::format("WavPack data is damaged: could not seek to sample {}", frame));
    ended_ = false;
  }

 private:
  // Must stay declared before layout_, which is initialised from this input's context.
  WavPackInput input_;
  WavPackLayout layout_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<FrameReader> open_frame_reader(const std::string& path) {
  std::string name;
  // A failed lookup leaves name matching none of the readers, so an unknown extension and a codec
  // without a reader here end in the same error.
  try {
    name = std::string(codec_for_path(path)->name());
  } catch (const AudioError&) {
  }
  if (name == "WAV") return open_pcm(path, &locate_wav_pcm);
  if (name == "AIFF") return open_pcm(path, &locate_aiff_pcm);
  if (name == "FLAC") return std::make_unique<FlacReader>(path);
  if (name == "WAVPACK") return std::make_unique<WavPackReader>(path);
  throw AudioError(fmt::format("No codec available for decoding audio file: {}", utf8_lossy(path)));
}

}  // namespace orvane::audio
