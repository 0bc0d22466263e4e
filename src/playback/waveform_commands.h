// The waveform command the front end calls for the record in view: every
// request makes older ones obsolete, a file that cannot be reached answers
// "offline", repeated requests come from the cache, others decode the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/command_table.h"
#include "audio/file_isolation.h"
#include "playback/waveform_cache.h"

namespace orvane::playback {

struct WaveformRequest {
  std::string path;
  std::optional<TrimRequest> trim;
};

// One request against a cache and a generation counter: the Waveform (with
// read_ms 0 when it came from the cache) or the error text.
audio::FileOutcome<Waveform> answer_waveform(const WaveformRequest& request, WaveformCache& cache,
                                             std::atomic<std::uint64_t>& generation);

// get_waveform, on the process's cache and WAVEFORM_GENERATION.
void register_waveform_commands(core::CommandTable& table);

}  // namespace orvane::playback
