// The per-file analysis of a list of files as a search runs it (every file
// on the work pool, one decode each), or only the decode of the same files
// on the same pool: bench_analyse analyse|decode LIST
// LIST holds one path a line. Prints "files=N failed=F audio_seconds=S".
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/fingerprint_batch.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/ffmpeg/general_decoder.h"

namespace {

using namespace orvane;

// Decodes the file the way the analysis does and only sums its samples.
double decode_only(const std::string& path) {
  const std::string ext = audio::lower_extension(path);
  double seconds = 0;
  // Summing every sample into sink gives the decode a result that is used, so the compiler cannot
  // drop the reads.
  float sink = 0;
  if (ext == "wav" || ext == "aif" || ext == "aiff" || ext == "flac" || ext == "wv") {
    // A rate of 1 keeps the later division defined when the format callback never runs; zero
    // frames then give 0 seconds.
    std::uint32_t rate = 1;
    std::size_t channels = 0;
    std::uint64_t frames = 0;
    audio::decode_file_runs(
        path, [&](std::size_t c, std::uint32_t r, std::optional<std::uint64_t>) { channels = c, rate = r; },
        [&](const float* const* planes, std::size_t n) {
          // The samples are planar, one array per channel, and the channel count comes from the
          // format callback, so that has to run before the first block.
          for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t i = 0; i < n; ++i) sink += planes[c][i];
          frames += n;
        });
    seconds = static_cast<double>(frames) / rate;
  } else {
    audio::GeneralDecoder decoder(path);
    audio::DecodedChunk chunk;
    std::uint64_t frames = 0;
    while (decoder.next(chunk) == audio::DecodeStep::Chunk) {
      for (float v : chunk.interleaved()) sink += v;
      // Frames count once whatever the channel count: 96000 stereo frames at 48000 Hz are 2
      // seconds, though 192000 samples were summed.
      frames += chunk.frames;
    }
    seconds = static_cast<double>(frames) / decoder.info().sample_rate;
  }
  // The result has to depend on sink; the tiny addition vanishes in the one decimal that is
  // printed.
  return sink == 12345.678f ? seconds + 1e-9 : seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_analyse analyse|decode LIST\n");
    return 2;
  }
  const std::string mode = argv[1];
  std::vector<std::filesystem::path> files;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) files.emplace_back(line);

  std::atomic<std::size_t> failed{0};
  // Guards seconds only; failed is atomic and needs no lock.
  std::mutex m;
  double seconds = 0;
  if (mode == "analyse") {
    std::atomic<bool> cancel{false};
    analysis::fingerprint_batch_task(files, cancel, [&](analysis::FileAudioResult&& r) {
      if (auto* a = std::get_if<analysis::FileAudio>(&r.outcome)) {
        std::lock_guard lock(m);
        seconds += a->summary.duration;
      } else {
        // An outcome of any other kind is still counted as failed, but without a message.
        if (auto* f = std::get_if<analysis::AnalysisFailed>(&r.outcome))
          std::fprintf(stderr, "%s: %s\n", files[r.position].c_str(), f->message.c_str());
        ++failed;
      }
      return true;
    });
  } else if (mode == "decode") {
    std::atomic<std::size_t> next{0};
    // One loop per thread the arena allows, each drawing files from the shared counter, so a long
    // file delays only its own worker.
    const int workers = tbb::this_task_arena::max_concurrency();
    tbb::parallel_for(0, workers, 1, [&](int) {
      // The atomic increment gives each index to one worker. Each worker stops on its first index
      // past the end, so 3 files and 2 workers leave next at 5.
      for (std::size_t i; (i = next++) < files.size();) {
        try {
          const double s = decode_only(files[i].string());
          // Locked only after the decode, so workers wait for each other just for the addition.
          std::lock_guard lock(m);
          seconds += s;
        } catch (const std::exception& e) {
          // Caught inside the loop, so a file that fails costs only itself and the worker goes on
          // to the next index.
          std::fprintf(stderr, "%s: %s\n", files[i].c_str(), e.what());
          ++failed;
        }
      }
    });
  } else {
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
  }
  // Failed files do not change the exit status; a caller has to read the failed count.
  std::printf("files=%zu failed=%zu audio_seconds=%.1f\n", files.size(), failed.load(), seconds);
  return 0;
}
