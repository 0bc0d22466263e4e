// The first waveform of a file beside decoding it alone in the same run, and
// the cached second request: bench_waveform ROUNDS FILE...
// Each round decodes every file without peaks (the codecs' streamed decode
// the waveform reads through, or the general decoder for other formats),
// then asks for its waveform with an empty cache, then again from the cache.
// Prints the medians per file and, last, the sums over the files.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/ffmpeg/general_decoder.h"
#include "playback/waveform_commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t decode_only(const std::string& path) {
  std::uint64_t frames = 0;
  bool codec = true;
  try {
    orvane::audio::codec_for_path(path);
  } catch (const orvane::audio::AudioError&) {
    codec = false;
  }
  if (codec) {
    orvane::audio::decode_file_runs(
        path, [](std::size_t, std::uint32_t, std::optional<std::uint64_t>) {},
        [&](const float* const*, std::size_t n) { frames += n; });
    return frames;
  }
  orvane::audio::GeneralDecoder decoder(path);
  orvane::audio::DecodedChunk chunk;
  while (decoder.next(chunk) == orvane::audio::DecodeStep::Chunk) frames += chunk.frames;
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_waveform ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  double sum_ours = 0, sum_ref = 0, worst_cached = 0;
  for (int f = 2; f < argc; ++f) {
    const std::string path = argv[f];
    std::vector<double> decode, first, cached;
    std::uint64_t frames = 0;
    for (int r = 0; r < rounds; ++r) {
      auto t0 = Clock::now();
      try {
        frames = decode_only(path);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: decode failed: %s\n", path.c_str(), e.what());
        return 1;
      }
      decode.push_back(seconds_since(t0));

      orvane::playback::WaveformCache cache;
      std::atomic<std::uint64_t> generation{0};
      t0 = Clock::now();
      auto w = orvane::playback::answer_waveform({path, std::nullopt}, cache, generation);
      first.push_back(seconds_since(t0));
      if (!w.ok()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), w.error().c_str());
        return 1;
      }
      t0 = Clock::now();
      auto again = orvane::playback::answer_waveform({path, std::nullopt}, cache, generation);
      cached.push_back(seconds_since(t0));
      if (!again.ok() || again.value().read_ms != 0) {
        std::fprintf(stderr, "%s: the second request missed the cache\n", path.c_str());
        return 1;
      }
    }
    const double d = median(decode), w = median(first), c = median(cached);
    std::printf("%s: %llu frames; decode only %.3f s, first waveform %.3f s (%.2fx), cached %.3f ms\n",
                path.c_str(), static_cast<unsigned long long>(frames), d, w, w / d, c * 1000);
    sum_ref += d;
    sum_ours += w;
    worst_cached = std::max(worst_cached, c);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("cached second request: at most %.3f ms\n", worst_cached * 1000);
  std::printf("waveform: ours=%.4fs ref=%.4fs ratio=%.3f peak_mb=%.0f\n", sum_ours, sum_ref, sum_ours / sum_ref,
              double(ru.ru_maxrss) / 1024.0);
  return 0;
}
