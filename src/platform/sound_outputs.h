// The sound system's own named outputs, beyond the devices the output
// library lists: on Linux, ALSA's output PCMs in the order ALSA names them
// (among them "null", which takes sound and discards it, so a machine without
// a sound card still has an output). Also keeps ALSA's own error printing
// off standard error: its messages go to the log at Debug.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

// Names that can be opened for output, in the sound system's order.
std::vector<std::string> named_sound_outputs();

// Routes the sound library's diagnostics to the log (once per process).
void quiet_sound_library();

}  // namespace orvane::platform
