// The one road from a path to its samples for every reader of audio (the
// preview, playback, the content scan, the analysis): WAV, AIFF, FLAC and
// WavPack files are read by our own codecs, which read every layout of them
// exactly (a WAV, AIFF or FLAC layout they do not read, such as a
// compressed WAV, goes on to the general decoder); every other format by the
// general decoder. Either way a decode whose samples are not all finite
// numbers is an error for that file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "audio/audio_buffer.h"

namespace orvane::audio {

// Whether our own codecs read the path (by its extension, in any case).
bool read_by_own_codecs(const std::filesystem::path& path);

// The whole file decoded into planar channels. Throws AudioError (the
// general decoder's DecodeError for the formats it reads).
AudioBuffer decode_any_file(const std::string& path, const std::function<bool()>& cancelled = {});

}  // namespace orvane::audio
