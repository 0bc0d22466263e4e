// The FLAC codec on libFLAC: details read from STREAMINFO and the first
// description comment without decoding, decoding to planar floats (streams of
// 17 to 24 bits come out as Int24 and 25 to 32 bits as Int32, so a re-encode
// keeps every bit), encoding with fixed 8192-sample blocks, and the metadata
// blocks: Vorbis comments, pictures, the "iXML" application block and
// Soundminer's "SMED" block.
#pragma once

#include <cstdint>

#include "audio/codecs/codec.h"

namespace orvane::audio {

class FlacCodec final : public Codec {
 public:
  std::string_view name() const override { return "FLAC"; }
  void validate(ByteView bytes) const override;
  AudioDetails info(const std::string& path) const override;
  Bytes encode(const AudioBuffer* buffer) const override;
  void encode_to_file(const AudioBuffer* buffer, const std::string& path) const override;
  AudioBuffer decode(ByteView bytes) const override;
  AudioBuffer decode_file(const std::string& path) const override;
  AudioMetadata read_metadata(const std::string& path) const override;
  AudioMetadata read_metadata_from_bytes(ByteView bytes) const override;
  void write_metadata(const std::string& path, const AudioMetadata& metadata) const override;
};

// Frames of a long stream that one decoder decodes at least, each decoder
// seeking to its slice of the stream.
inline constexpr std::size_t kFlacSliceFrames = std::size_t(1) << 18;

// What decode() gives for bytes that begin with "fLaC": a long stream in
// slices of at least `slice_frames` frames decoded side by side, with the
// same samples and errors as one decoder front to back.
AudioBuffer decode_flac(ByteView bytes, std::size_t slice_frames = kFlacSliceFrames);

// The details info() reports, from the bytes of a whole file (or its head).
AudioDetails flac_details_from_bytes(ByteView bytes);

// The sample format a decoded stream of the given bit depth gets: the
// smallest that holds every bit (8 -> Int8, up to 16 -> Int16, up to 24 ->
// Int24, else Int32).
SampleFormat flac_sample_format(unsigned bits_per_sample);

}  // namespace orvane::audio
