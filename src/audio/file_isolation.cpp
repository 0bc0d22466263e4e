/*
 * Recovers the message of a caught exception by rethrowing it, then logs it and builds the
 * per-file text; exceptions not derived from std::exception get the fallback wording.
 */
#include "audio/file_isolation.h"

#include <fmt/format.h>

#include "core/log.h"

namespace orvane::audio {

std::string internal_error_text(std::string_view path, std::exception_ptr error) {
  std::string what = "unknown error";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // An empty message keeps the fallback.
    if (*e.what()) what = e.what();
  } catch (...) {
  }
  core::log::error("orvan_lib", "Crashed on {}: {} (that file failed; the app carried on)", path, what);
  return fmt::format("Orvane hit an internal error on this file: {}", what);
}

}  // namespace orvane::audio
