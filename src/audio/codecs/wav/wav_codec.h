// The WAV/BWF codec: RIFF/WAVE files with integer PCM of 8 to 32 bits, IEEE
// float, and the extensible form of both; metadata in "bext", "iXML", ID3 and
// "APIC" chunks. Plain WAV sizes are 32-bit: larger files are refused.
#pragma once

#include <cstdint>

#include "audio/codecs/codec.h"

namespace orvane::audio {

inline constexpr const char* kWavLogTarget = "orvan_lib::audio::codex::codecs::wav";
// The longest file a RIFF size field can describe.
inline constexpr std::uint64_t kMaxPlainWavLength = 0xFFFFFFFFull + 8;

class WavCodec final : public Codec {
 public:
  std::string_view name() const override { return "WAV"; }
  void validate(ByteView bytes) const override;
  AudioDetails info(const std::string& path) const override;
  Bytes encode(const AudioBuffer* buffer) const override;
  AudioBuffer decode(ByteView bytes) const override;
  AudioBuffer decode_file(const std::string& path) const override;
  AudioMetadata read_metadata(const std::string& path) const override;
  AudioMetadata read_metadata_from_bytes(ByteView bytes) const override;
  void write_metadata(const std::string& path, const AudioMetadata& metadata) const override;
};

// The "bext" body a metadata write puts in place of `old` (null: the file has
// none): the description, originator, its reference, date, time, time
// reference and coding history from the metadata; every byte of `old` whose
// field the metadata leaves as it reads (its version, UMID and loudness
// fields too) kept as it was.
Bytes wav_bext_body(const AudioMetadata& metadata, const Bytes* old);

// Throws the refusal of a file too large for a plain WAV.
void check_plain_wav_length(std::uint64_t length);

}  // namespace orvane::audio
