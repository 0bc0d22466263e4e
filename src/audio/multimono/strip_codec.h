// The dual-mono strip of files that go through their codec (FLAC, WavPack):
// measured, then re-encoded with the kept channel alone into a staged file
// beside the original, the original's metadata carried over.
#pragma once

#include <string>

#include "audio/conversion_job.h"

namespace orvane::audio {

// Streamed: the measurement decodes a run at a time and ends at the first
// block whose channels clearly differ; the kept channel is then decoded and
// encoded a run at a time straight into the staged file. FLAC, and WavPack
// files that announce their length; others go through
// strip_codec_file_decoded. Throws the reason of a failure, leaving no
// staged file.
StagedPair strip_codec_file(const std::string& path);

// The same file from the whole decoded buffer, as any codec's file can be
// converted: the same staged bytes as strip_codec_file.
StagedPair strip_codec_file_decoded(const std::string& path);

}  // namespace orvane::audio
