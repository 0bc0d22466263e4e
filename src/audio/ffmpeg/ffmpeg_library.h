// FFmpeg's libraries, loaded when the general decoder first needs them
// rather than when the program starts: they and what they bring with them
// are many, and the window would wait for them on every start. The program
// does not link them; this file defines the few FFmpeg functions it calls,
// each handing on to the loaded library.
#pragma once

#include <optional>
#include <string>

namespace orvane::audio {

// Loads the libraries (once); the reason when they cannot be loaded.
std::optional<std::string> ffmpeg_unavailable();

}  // namespace orvane::audio
