// FLAC decode and encode through the FLAC codec, as the conversions use it:
//   bench_flac_codec decode FILE.flac       decode to planar float
//   bench_flac_codec encode FILE.wav OUT    read a WAV, encode it, write OUT
// Prints the time of each step and the peak memory.
#include "audio/codecs/flac/flac_codec.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool decode = argc == 3 && std::strcmp(argv[1], "decode") == 0;
  const bool encode = argc == 4 && std::strcmp(argv[1], "encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr, "usage: bench_flac_codec decode FILE.flac | encode FILE.wav OUT.flac\n");
    return 2;
  }
  orvane::audio::FlacCodec flac;
  try {
    auto t0 = std::chrono::steady_clock::now();
    if (decode) {
      auto buf = flac.decode_file(argv[2]);
      std::printf("decoded %zu channels x %zu frames in %.3f s", buf.samples.size(), buf.frames(),
                  since(t0));
    } else {
      auto buf = orvane::audio::WavCodec().decode_file(argv[2]);
      const double read = since(t0);
      auto t1 = std::chrono::steady_clock::now();
      flac.encode_to_file(&buf, argv[3]);
      std::printf("read WAV in %.3f s, encoded and wrote FLAC in %.3f s", read, since(t1));
    }
  } catch (const orvane::audio::AudioError& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf(", peak %.0f MB\n", double(ru.ru_maxrss) / 1024.0);
  return 0;
}
