// Downsamples one WAV, AIFF or FLAC file to a staging file as the downsample
// job does, and reports the time and peak memory:
//   bench_resample SOURCE STAGING RATE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "audio/audio_error.h"
#include "audio/downsample/downsample_file.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_resample SOURCE STAGING RATE\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  try {
    auto r = orvane::audio::downsample_file(argv[1], argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%u -> %u Hz, %llu frames: %.3f s, peak %.0f MB\n", r.old_rate, r.new_rate,
                static_cast<unsigned long long>(r.frames), s, double(ru.ru_maxrss) / 1024.0);
  } catch (const orvane::audio::AudioError& e) {
    std::fprintf(stderr, "downsample failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
