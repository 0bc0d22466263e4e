// Trims one file with the silence trim as record processing does (threshold
// -60 dB, pad 0.5 s) and leaves the staged file where it was written; prints
// its path: bench_trim_tool FILE [GAPS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_error.h"
#include "audio/trim/trim_file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_trim_tool FILE [GAPS]\n");
    return 2;
  }
  const bool gaps = argc > 2 && std::string(argv[2]) == "1";
  try {
    auto out = orvane::audio::trim_file(argv[1], gaps, nullptr, -60.0, 0.5);
    if (!out) {
      std::fprintf(stderr, "nothing to trim\n");
      return 1;
    }
    std::printf("%s\n", out->staged.c_str());
  } catch (const orvane::audio::AudioError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
