/*
 * Installs two callbacks that turn SQLite and FFmpeg messages into entries of our log, each
 * translating the library's own severity first. The callbacks keep no state between calls, because
 * the libraries may log from several threads.
 */
#include "app/library_logs.h"

#include <sqlite3.h>

#include <cstdarg>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/log.h"

namespace orvane::app {

namespace {

void sqlite_log(void*, int code, const char* message) {
  // Extended codes carry the primary code in the low byte: 284 & 0xff is 28, SQLITE_WARNING, so it
  // logs as Warn.
  int primary = code & 0xff;
  core::log::Level level = primary == SQLITE_NOTICE    ? core::log::Level::Info
                           : primary == SQLITE_WARNING ? core::log::Level::Warn
                                                       : core::log::Level::Error;
  core::log::at(level, "sqlite", "({}) {}", code, message ? message : "");
}

core::log::Level av_level(int level) {
  // Lower numbers are more severe in FFmpeg, so panic and fatal also land here, and verbose falls
  // through to Debug.
  if (level <= AV_LOG_ERROR) return core::log::Level::Error;
  if (level <= AV_LOG_WARNING) return core::log::Level::Warn;
  if (level <= AV_LOG_INFO) return core::log::Level::Info;
  if (level <= AV_LOG_DEBUG) return core::log::Level::Debug;
  return core::log::Level::Trace;
}

void av_log_forward(void* object, int level, const char* format, va_list args) {
  if (level < 0) return;  // AV_LOG_QUIET
  std::string target = "ffmpeg";
  if (object) {
    // FFmpeg's logging contexts start with a pointer to their AVClass, hence the double pointer.
    if (AVClass* cls = *static_cast<AVClass**>(object); cls && cls->item_name) {
      if (const char* name = cls->item_name(object)) target = std::string("ffmpeg::") + name;
    }
  }
  core::log::Level ours = av_level(level);
  if (!core::log::enabled(ours, target)) return;
  char line[1024];
  int n = std::vsnprintf(line, sizeof line, format, args);
  if (n <= 0) return;
  // vsnprintf returns the untruncated length: for 3000 only the 1023 characters in the buffer are
  // taken.
  std::string text(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) core::log::write(ours, target, text);
}

}  // namespace

void forward_library_logs() {
  sqlite3_config(SQLITE_CONFIG_LOG, sqlite_log, nullptr);
  av_log_set_callback(av_log_forward);
}

}  // namespace orvane::app
