// Audio files decoded a run of frames at a time, for readers that must not
// hold a long file decoded whole (the dual-mono measurement of files larger
// than its memory budget). The runs carry the samples the codec's whole-file
// decode gives, and the same errors end the decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::audio {

// The next `frames` frames of every channel.
using DecodedRun = std::function<void(const float* const* channels, std::size_t frames)>;

// Called before the first run of the samples: channel count, rate and the
// frames the stream holds when its header tells (none when it does not).
// Called again when a later stream replaces the samples so far (a WAV file
// with a second data chunk decodes to the last one).
using DecodedStart = std::function<void(std::size_t channels, std::uint32_t sample_rate,
                                        std::optional<std::uint64_t> frames)>;

// Asked after every run: true ends the decode there, before the rest of the
// file is read and without its end-of-stream checks (a reader that has seen
// enough, such as an analysis that has already made up its mind).
using DecodedStop = std::function<bool()>;

// WAV, AIFF, FLAC and WavPack files are decoded run by run; a file of
// another codec through its whole-file decode, handed over as one run. Throws AudioError
// as the codec's decode does ("No codec available for decoding audio file:
// {}" when none serves the path). With `stop`, returns as soon as it says so.
void decode_file_runs(const std::string& path, const DecodedStart& start, const DecodedRun& run,
                      const DecodedStop& stop = {});

}  // namespace orvane::audio
