/*
 * Lists ALSA's PCM names that can play sound and sends the library's error messages to the log.
 * The listing installs the log handler first, so that messages raised while ALSA reads its
 * configuration already go there.
 */
#include "platform/sound_outputs.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/log.h"

namespace orvane::platform {

namespace {
constexpr const char* kLogTarget = "orvan_lib::audio::playback";

void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  // Longer messages are cut to 511 characters.
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  core::log::debug(kLogTarget, "ALSA {}:{} ({}): {}{}", file ? file : "", line, function ? function : "", text,
             err ? std::string(": ") + snd_strerror(err) : std::string());
}
}  // namespace

void quiet_sound_library() {
  static std::once_flag once;
  // The handler is global to the library, so it is set once even when several threads arrive
  // together.
  std::call_once(once, [] { snd_lib_error_set_handler(alsa_message); });
}

std::vector<std::string> named_sound_outputs() {
  quiet_sound_library();
  std::vector<std::string> names;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints) return names;
  // The hint array ends with a null pointer.
  for (void** h = hints; *h; ++h) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* io = snd_device_name_get_hint(*h, "IOID");
    // No IOID means both directions.
    if (name && (!io || std::string_view(io) == "Output")) names.emplace_back(name);
    // ALSA allocates these strings for the caller; free accepts the null of a missing hint.
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

}  // namespace orvane::platform
