// Helpers of the WavPack tests: fixtures made with sox and the wavpack tools
// inside a test folder, streams packed by the library directly, and the
// reference tools' raw output read back as samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/audio_fixtures.h"

namespace orvane::test {

// Runs a shell command with its output discarded; returns its exit status.
int sh(const std::string& command);
// Whether sox, wavpack and wvunpack are all there.
bool have_wavpack_tools();
// Single-quoted for the shell.
std::string quoted(const std::filesystem::path& p);

// A sample file: "bits" 8, 12, 16, 20, 24 or 32 (integer) or "float", made
// by sox (a two-tone signal near full scale) and packed by wavpack with the
// extra options. Returns the .wv path.
std::filesystem::path make_wavpack(const std::filesystem::path& dir, const std::string& kind,
                                   int channels = 2, double seconds = 0.5,
                                   const std::string& wavpack_options = "");

// wvunpack --raw of the file, as one vector of interleaved values scaled to
// +-1.0 (integers by their container width, floats as they are).
std::vector<float> wvunpack_raw(const std::filesystem::path& wv, int bytes_per_sample,
                                bool is_float);

}  // namespace orvane::test

namespace orvane::test {

// A 16-bit stream packed by the library directly: `frames` frames of a
// ramp, announcing `announced` frames in its block headers (a streamed file
// when -1), with the given bytes as its stored header when not empty.
Bytes raw_wavpack(int channels, std::size_t frames, std::int64_t announced, const Bytes& wrapper);

}  // namespace orvane::test
