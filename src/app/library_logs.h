// Forwards the log output of the libraries we use into our log: SQLite's
// error log under the target "sqlite" and FFmpeg's av_log under "ffmpeg" and
// "ffmpeg::<component>". The log file passes these at Warn and above only.
#pragma once

namespace orvane::app {

// Call once, before any SQLite connection is opened (SQLite accepts its log
// configuration only before it initialises; later it is left as it was).
void forward_library_logs();

}  // namespace orvane::app
