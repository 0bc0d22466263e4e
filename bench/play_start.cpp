// From a play request to the first buffer of the file's samples handed to
// the output, through the real audio thread and output (ALSA's "null"
// device on a machine without a sound card): bench_play_start RUNS FILE...
// Prints the median per file and, last, the median over all files.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "playback/audio_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<std::int64_t> g_first_buffer{0};

void first_buffer() { g_first_buffer.store(Clock::now().time_since_epoch().count()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::playback;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_play_start RUNS FILE...\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[1]));
  set_first_buffer_hook(first_buffer);
  AudioManager manager(open_default_output);
  manager.request(StopCommand{});
  std::vector<double> all;
  for (int f = 2; f < argc; ++f) {
    const std::string path = argv[f];
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
      g_first_buffer.store(0);
      const auto t0 = Clock::now();
      AudioResponse reply = manager.request(PlayCommand{path, 0});
      if (const auto* e = std::get_if<ErrorReply>(&reply)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e->text.c_str());
        return 1;
      }
      while (g_first_buffer.load() == 0 && Clock::now() - t0 < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      const std::int64_t at = g_first_buffer.load();
      if (at == 0) {
        std::fprintf(stderr, "%s: no buffer reached the output\n", path.c_str());
        return 1;
      }
      times.push_back(std::chrono::duration<double>(Clock::duration(at) - t0.time_since_epoch()).count());
      manager.request(StopCommand{});
    }
    const double m = median(times);
    all.push_back(m);
    std::printf("%s: median %.2f ms over %d plays (fastest %.2f ms, slowest %.2f ms)\n", path.c_str(), m * 1000,
                runs, *std::min_element(times.begin(), times.end()) * 1000,
                *std::max_element(times.begin(), times.end()) * 1000);
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("play-start: ours=%.4fs ref=none ratio=none peak_mb=%.0f\n", median(all),
              double(ru.ru_maxrss) / 1024.0);
  return 0;
}
