// Strips one FLAC or WavPack dual-mono file to its kept channel as record
// processing does, streamed, or with "decoded" from the whole decoded file;
// leaves the staged file where it was written and prints its path:
// bench_strip_tool FILE [decoded]
#include <cstdio>
#include <string>

#include "audio/multimono/strip_codec.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_strip_tool FILE [decoded]\n");
    return 2;
  }
  const bool decoded = argc > 2 && std::string(argv[2]) == "decoded";
  try {
    const auto out = decoded ? orvane::audio::strip_codec_file_decoded(argv[1]) : orvane::audio::strip_codec_file(argv[1]);
    std::printf("%s\n", out.staged.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
