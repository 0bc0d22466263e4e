/*
 * Drives the WavPack code in one of three ways, picked by the first byte modulo 3: parsing wrapper
 * metadata, reading metadata and carrying it over to a rewrite, or decoding and encoding again. An
 * AudioError is an accepted refusal of bad input, while a broken expectation traps.
 */
#include <string>

#include "audio/audio_error.h"
#include "audio/codecs/wavpack/wavpack_codec.h"
#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/codecs/wavpack/wavpack_metadata_write.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

int wavpack_stream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 3;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  audio::AudioMetadata md;
  if (which == 0) {
    audio::parse_wrapper_metadata(bytes, md);
    audio::parse_wrapper_trailer(bytes, false, md);
    audio::parse_wrapper_trailer(bytes, true, md);
    return 0;
  }
  audio::WavPackCodec codec;
  try {
    if (which == 1) {
      md = codec.read_metadata_from_bytes(bytes);
      // What a metadata write carries of the stored header, trailer and items.
      md.set("Description", "fuzz");
      md.set("TAG_Title", "fuzz");
      if (auto carried = audio::carried_for_metadata(bytes, md))
        if (carried->header.size() < 20) __builtin_trap();
      return 0;
    }
    audio::AudioBuffer buffer = codec.decode(bytes);
    // Whatever decodes encodes again (short streams only, to stay quick).
    if (buffer.frames() > 0 && buffer.frames() * buffer.samples.size() <= 1u << 16) {
      // In this mode md is still empty, so only the audio makes the round trip.
      auto again = audio::encode_wavpack(&buffer, &md);
      // Integer samples must come back exactly; a float mismatch is tolerated, though both steps
      // still run.
      if (codec.decode(again).samples != buffer.samples && !is_float(buffer.sample_format))
        __builtin_trap();
    }
  } catch (const audio::AudioError&) {
  }
  return 0;
}

}  // namespace orvane::fuzz
