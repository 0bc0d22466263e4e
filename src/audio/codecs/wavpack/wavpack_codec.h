// The WavPack codec (".wv") on libwavpack: lossless decoding to float
// channels, one-pass encoding with a generated RIFF/WAVE header and an APEv2
// tag, and metadata from the tag and the stored header. Files are read from
// memory (mapped, or bytes handed in) through the library's reader callbacks.
#pragma once

#include "audio/codecs/codec.h"

namespace orvane::audio {

class WavPackCodec final : public Codec, public OnePassEncoder {
 public:
  std::string_view name() const override { return "WAVPACK"; }
  void validate(ByteView bytes) const override;
  AudioDetails info(const std::string& path) const override;
  const OnePassEncoder* as_any() const override { return this; }
  Bytes encode(const AudioBuffer* buffer) const override;
  // Writes the file's pieces as they come instead of joining them first.
  void encode_to_file(const AudioBuffer* buffer, const std::string& path) const override;
  AudioBuffer decode(ByteView bytes) const override;
  AudioBuffer decode_file(const std::string& path) const override;
  AudioMetadata read_metadata(const std::string& path) const override;
  AudioMetadata read_metadata_from_bytes(ByteView bytes) const override;
  // Decodes the file and encodes it again with this metadata in its place.
  void write_metadata(const std::string& path, const AudioMetadata& metadata) const override;

  Bytes encode_with_metadata(const AudioBuffer* buffer,
                             const AudioMetadata& metadata) const override;
};

}  // namespace orvane::audio
