// The work behind one waveform request: decodes one file from start to end,
// streamed, feeds the samples to a PeakBuilder and returns the Waveform or
// the file's error text. WAV, AIFF, FLAC and WavPack files are read by the
// codecs run by run; every other format (and a file the codec refuses) is
// read packet by packet through the general decoder. The task gives up with
// "cancelled" as soon as a newer request has moved the generation counter on.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/file_isolation.h"
#include "playback/peak_builder.h"

namespace orvane::playback {

inline constexpr const char* kCancelled = "cancelled";

// `generation` is the counter's value taken for this request; the task stops
// once `counter` holds another value. A fault anywhere inside becomes "Orvane
// hit an internal error on this file: {}" and one Error log line.
audio::FileOutcome<Waveform> waveform_task(const std::string& path, std::optional<TrimRequest> trim,
                                           std::uint64_t generation,
                                           const std::atomic<std::uint64_t>& counter);

}  // namespace orvane::playback
