// Decodes one WAV file to planar float through the WAV codec, as the content
// scan and the conversions do, and reports the time, throughput and peak
// memory: bench_wav_decode FILE [RUNS]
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
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2];
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("decoded %zu channels x %zu frames: %.3f s, %.0f MB/s, peak %.0f MB\n", channels,
              frames, median, mb / median, double(ru.ru_maxrss) / 1024.0);
  return 0;
}
