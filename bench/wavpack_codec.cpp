// The WavPack codec as the conversions use it, for bench/cases/wavpack-*.sh:
//   bench_wavpack_codec decode FILE.wv         decode to planar float
//   bench_wavpack_codec encode FILE.wav OUT.wv  read a WAV, encode, write
// Prints what it did and the time of each step; errors go to standard error
// with exit status 1.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wavpack/wavpack_codec.h"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::audio;
  const bool decode = argc == 3 && std::strcmp(argv[1], "decode") == 0;
  const bool encode = argc == 4 && std::strcmp(argv[1], "encode") == 0;
  if (!decode && !encode) {
    std::fprintf(stderr, "usage: bench_wavpack_codec decode FILE.wv | encode FILE.wav OUT.wv\n");
    return 2;
  }
  try {
    WavPackCodec wavpack;
    auto t0 = std::chrono::steady_clock::now();
    if (decode) {
      AudioBuffer b = wavpack.decode_file(argv[2]);
      std::printf("decoded %zu channels x %zu frames in %.3f s\n", b.samples.size(), b.frames(),
                  since(t0));
    } else {
      AudioBuffer b = WavCodec().decode_file(argv[2]);
      const double read = since(t0);
      auto t1 = std::chrono::steady_clock::now();
      wavpack.encode_to_file(&b, argv[3]);
      std::printf("encoded %zu channels x %zu frames: read WAV in %.3f s, encoded and wrote "
                  "WavPack in %.3f s\n",
                  b.samples.size(), b.frames(), read, since(t1));
    }
  } catch (const AudioError& e) {
    std::fprintf(stderr, "%s failed: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
