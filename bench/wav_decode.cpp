// Decodes one WAV file to planar float through the WAV codec, as the content
// scan and the conversions do, and reports the time, throughput and peak
// memory: bench_wav_decode FILE [RUNS]
// With RUNS > 1 the later runs reuse the memory of the first (freed memory
// stays in the heap), which shows the conversion apart from the cost of
// faulting in fresh pages.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_wav_decode FILE [RUNS]\n");
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  if (runs > 1) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  }
  double mb = double(std::filesystem::file_size(argv[1])) / 1e6;
  orvane::audio::WavCodec wav;
  std::vector<double> times;
  std::size_t frames = 0, channels = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    try {
      auto buf = wav.decode_file(argv[1]);
      frames = buf.frames();
      channels = buf.samples.size();
    } catch (const orvane::audio::AudioError& e) {
      std::fprintf(stderr, "decode failed: %s\n", e.what());
      return 1;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double first = times.front();
  std::sort(times.begin() + 1, times.end());
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("decoded %zu channels x %zu frames: first %.3f s (%.0f MB/s)", channels, frames,
              first, mb / first);
  if (runs > 1) {
    double warm = times[1 + (times.size() - 1) / 2];
    std::printf(", memory reused %.3f s (%.0f MB/s)", warm, mb / warm);
  }
  std::printf(", peak %.0f MB\n", double(ru.ru_maxrss) / 1024.0);
  return 0;
}
