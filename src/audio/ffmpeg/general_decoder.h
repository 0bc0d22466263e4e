// The general decoder: every format the codecs do not serve (MP3, AAC, ALAC,
// Vorbis, ADPCM and PCM in WAV, AIFF, Ogg, Matroska and MP4 containers) is
// read through FFmpeg, packet by packet, into 32-bit float chunks. The
// waveform preview, playback and the content scan stream through it.
//
// The file is opened by us and handed to FFmpeg as a plain byte stream: a
// path is never read as a URL or protocol, and a container cannot make
// FFmpeg open anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/audio_buffer.h"
#include "audio/audio_error.h"
#include "audio/file_isolation.h"

namespace orvane::audio {

// What a failure of the decoding layer means to its caller.
enum class DecodeErrorKind : std::uint8_t {
  EndOfStream,  // the data ran out (a reader stops there normally)
  DamagedData,  // malformed or truncated data
  Other,        // anything else: an I/O failure, an unsupported feature, memory
};

// Where it failed, so callers can put their own prefix before the text.
enum class DecodeStage : std::uint8_t {
  Open,   // opening the file (the text is the system's)
  Probe,  // no known container
  Track,  // no audio track ("no audio track") or no sample rate ("unknown sample rate")
  Codec,  // no decoder for the track's codec
  Read,   // reading the next packet
  Decode  // decoding a packet
};

class DecodeError : public AudioError {
 public:
  DecodeError(DecodeErrorKind kind, DecodeStage stage, const std::string& text)
      : AudioError(text), kind_(kind), stage_(stage) {}
  DecodeErrorKind kind() const { return kind_; }
  DecodeStage stage() const { return stage_; }

 private:
  DecodeErrorKind kind_;
  DecodeStage stage_;
};

// The class of an FFmpeg error code (a negative AVERROR value).
DecodeErrorKind classify_ffmpeg_error(int code);
// FFmpeg's text for an error code.
std::string ffmpeg_error_text(int code);

// The audio track chosen when the file was opened.
struct StreamInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  // Frames in the track when the container states it (not an estimate from
  // the bit rate); decoders may deliver a few more or fewer.
  std::optional<std::uint64_t> total_frames;
  // The closest plain sample format of the decoded samples (Float32 for
  // lossy codecs).
  SampleFormat sample_format = SampleFormat::Float32;
  std::string container;  // FFmpeg's demuxer name, e.g. "ogg"
  std::string codec;      // FFmpeg's decoder name, e.g. "vorbis"
};

enum class ChunkLayout : std::uint8_t { Interleaved, Planar };

// The samples of one decoded packet. Valid until the next call to next().
struct DecodedChunk {
  std::size_t frames = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  ChunkLayout layout = ChunkLayout::Interleaved;

  // Interleaved layout: frames x channels samples, frame by frame.
  std::span<const float> interleaved() const { return {data_, frames * channels}; }
  // Planar layout: the frames of channel c.
  std::span<const float> channel(std::size_t c) const { return {data_ + c * stride_, frames}; }

 private:
  friend class GeneralDecoder;
  const float* data_ = nullptr;
  std::size_t stride_ = 0;  // floats from one channel's plane to the next
};

struct GeneralDecoderOptions {
  ChunkLayout layout = ChunkLayout::Interleaved;
  // Asked after every packet read, decoded or not; true stops the stream.
  std::function<bool()> cancelled;
};

enum class DecodeStep : std::uint8_t { Chunk, EndOfStream, Cancelled };

class GeneralDecoder {
 public:
  // Opens the file, probes its container (the lower-cased extension is a
  // hint), takes its default audio track and makes a decoder for it.
  // Throws DecodeError (stages Open, Probe, Track, Codec).
  explicit GeneralDecoder(const std::string& path, GeneralDecoderOptions options = {});
  ~GeneralDecoder();
  GeneralDecoder(const GeneralDecoder&) = delete;
  GeneralDecoder& operator=(const GeneralDecoder&) = delete;

  const StreamInfo& info() const;

  // Reads packets until one decodes into samples (Chunk, with `chunk`
  // filled), the stream ends, or the cancel check says stop. Packets of other
  // tracks are skipped. Throws DecodeError (stages Read and Decode) for a
  // packet that fails; after a DamagedData failure the caller may call
  // next() again to read on past the damaged packet. A packet at another
  // sample rate than the track's, or whose samples are not all finite
  // numbers (a misread format), fails with the kind Other: the stream would
  // sound wrong from there on.
  DecodeStep next(DecodedChunk& chunk);

  // Frames delivered so far.
  std::uint64_t frames_decoded() const;

  // Moves to sample frame `frame` of the track: the next chunk starts exactly
  // there when the container tells where its packets lie (at the nearest
  // packet otherwise), or the stream ends when the frame lies beyond it.
  // Throws DecodeError (stage Read) when the container cannot seek.
  void seek(std::uint64_t frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes a whole file into planar channels. Throws DecodeError; a stream
// that is cancelled throws DecodeError(Other, Read, "cancelled"); a stream
// without any sample throws "no audio could be decoded".
AudioBuffer decode_general_file(const std::string& path,
                                const std::function<bool()>& cancelled = {});

// The same, with anything thrown inside the work (also faults of the
// decoding code) turned into the file's error text.
FileOutcome<AudioBuffer> decode_general_file_isolated(
    const std::string& path, const std::function<bool()>& cancelled = {});

}  // namespace orvane::audio
