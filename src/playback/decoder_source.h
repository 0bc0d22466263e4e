// The sample source of every played file. WAV, AIFF, FLAC and WavPack files
// are read by our own codecs a block of frames at a time from wherever
// playback stands (a WAV or AIFF layout they do not read goes on to the
// general decoder); every other format is streamed by the general decoder
// packet by packet, holding one decoded packet at a time, and seeks the
// container in place.
#pragma once

#include <memory>
#include <string>

#include "playback/sample_source.h"

namespace orvane::playback {

// Opens the file. Throws PlaybackError with the file's text: "Failed to
// open file: {}", "Failed to decode audio: {}", "Failed to decode audio: no
// audio track", "Failed to decode audio: unknown sample rate".
std::unique_ptr<SampleSource> open_decoder_source(const std::string& path);

}  // namespace orvane::playback
