// The WAV sample decoder behind WavCodec::decode and decode_file, with the
// knobs that tests and the file decoder use.
#pragma once

#include "audio/audio_buffer.h"
#include "audio/codecs/pcm_region.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/text_util.h"

namespace orvane::audio {

class FileHandle;

struct WavDecodeOptions {
  // Spread the conversion over the shared work pool for large or
  // many-channel files. The samples are the same either way.
  bool parallel = true;
  // The open file the bytes were mapped from: the samples are read from it
  // block by block instead of through the mapping, so a large file is
  // neither faulted in page by page nor held in memory beside its samples.
  const FileHandle* file = nullptr;
  // When set, the samples are handed out a block at a time (after `start`)
  // instead of gathered: the returned buffer then holds no samples.
  const DecodedStart* start = nullptr;
  const DecodedRun* run = nullptr;
  // With `run`: asked after each block; true ends the decode there.
  const DecodedStop* stop = nullptr;
};

AudioBuffer decode_wav_bytes(ByteView bytes, const WavDecodeOptions& options);

// Where the samples decode_wav_bytes gives lie in the file (the last "data"
// chunk, read with the "fmt " chunk before it), for readers that read them a
// range of frames at a time. Throws the errors decode_wav_bytes throws
// before its first sample.
PcmRegion locate_wav_pcm(ByteView bytes);

}  // namespace orvane::audio
