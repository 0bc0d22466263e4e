// The WAV sample decoder behind WavCodec::decode and decode_file, with the
// knobs that tests and the file decoder use.
#pragma once

#include "audio/audio_buffer.h"
#include "audio/text_util.h"

namespace orvane::audio {

class MappedFile;

struct WavDecodeOptions {
  // Spread the conversion over the shared work pool for large or
  // many-channel files. The samples are the same either way.
  bool parallel = true;
  // When decoding a mapped file: drop the sample pages from memory once
  // they are converted, so a large file is not held twice.
  const MappedFile* mapping = nullptr;
};

AudioBuffer decode_wav_bytes(ByteView bytes, const WavDecodeOptions& options);

}  // namespace orvane::audio
