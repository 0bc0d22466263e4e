/*
 * Builds the audio layer's error texts and throws them, keeping the errno value both in the text
 * and in the exception.
 */
#include "audio/audio_error.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>

namespace orvane::audio {

void throw_end_of_data() { throw AudioError(kEndOfData); }

std::string system_error_text(int err) {
  return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

void throw_system_error(int err) { throw FileSystemError(err, system_error_text(err)); }

}  // namespace orvane::audio
