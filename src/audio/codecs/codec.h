// The codec interface: one stateless object per container (WAV, AIFF, FLAC,
// WavPack) that validates, describes, decodes and encodes whole files and
// reads and writes their metadata. Paths reach codecs as UTF-8 text; every
// fallible operation throws AudioError with the message for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/audio_details.h"
#include "audio/metadata/audio_metadata.h"
#include "audio/text_util.h"

namespace orvane::audio {

using Bytes = std::vector<std::uint8_t>;

// A codec that writes audio and metadata in one pass (WavPack, whose tags
// and header wrapper are part of the encoded stream). write_audio_file uses it
// instead of encode_to_file followed by write_metadata.
class OnePassEncoder {
 public:
  virtual ~OnePassEncoder() = default;
  virtual Bytes encode_with_metadata(const AudioBuffer* buffer,
                                     const AudioMetadata& metadata) const = 0;
};

class Codec {
 public:
  virtual ~Codec() = default;

  // "WAV", "AIFF", "FLAC" or "WAVPACK"; also names the metadata XML root.
  virtual std::string_view name() const = 0;
  // Checks the signature of a whole file held in memory.
  virtual void validate(ByteView bytes) const = 0;
  // Duration, description, date, rate, channels and bits, without decoding.
  virtual AudioDetails info(const std::string& path) const = 0;
  // The codec's concrete kind as far as write_audio_file needs it: its
  // one-pass encoder when it has one.
  virtual const OnePassEncoder* as_any() const { return nullptr; }
  // A null buffer is refused with "Cannot encode None AudioBuffer".
  virtual Bytes encode(const AudioBuffer* buffer) const = 0;
  // encode, then the bytes become the whole file at path (created or
  // truncated; a symbolic link at the path is not followed).
  virtual void encode_to_file(const AudioBuffer* buffer, const std::string& path) const;
  virtual AudioBuffer decode(ByteView bytes) const = 0;
  virtual AudioBuffer decode_file(const std::string& path) const = 0;
  virtual AudioMetadata read_metadata(const std::string& path) const = 0;
  // The metadata XML document, root element named after name().
  std::string metadata_xml(const AudioMetadata& metadata) const;
  virtual AudioMetadata read_metadata_from_bytes(ByteView bytes) const = 0;
  // Writes the metadata into the existing file at path. Callers apply it only
  // to a temporary file that then replaces the target.
  virtual void write_metadata(const std::string& path, const AudioMetadata& metadata) const = 0;
};

inline constexpr const char* kNoBufferError = "Cannot encode None AudioBuffer";

}  // namespace orvane::audio
