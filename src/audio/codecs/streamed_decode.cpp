/*
 * Opens a file, picks the decoding route by codec name and pushes the samples to the caller's
 * callbacks, start first and then the runs. The callbacks are wrapped once at the top, so each
 * route shares the same finite-sample check. FLAC, WAV, AIFF and WavPack are decoded in runs and
 * are given the stop callback; any other codec is decoded whole and delivered as a single run.
 */
#include "audio/codecs/streamed_decode.h"

#include <fmt/format.h>

#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/codecs/wav/wav_decode.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/finite_samples.h"
#include "audio/io/file_io.h"
#include "audio/io/mapped_file.h"

#include <wavpack/wavpack.h>

namespace orvane::audio {

namespace {

// Runs small enough to stay in the cache.
constexpr std::size_t kFlacRun = 1 << 13;

// Pulls runs of 8192 frames into buffers that are reused, so the callback must take what it needs
// before returning. A stream of 20000 frames gives runs of 8192, 8192 and 3616, then a read of 0
// ends the loop.
void flac_runs(const std::string& path, const DecodedStart& start, const DecodedRun& run,
               const DecodedStop& stop) {
  FlacStreamReader reader(path);
  const std::size_t channels = reader.channels();
  const std::uint64_t total = reader.total_frames();  // 0: the stream info does not tell
  start(channels, reader.sample_rate(), total ? std::optional(total) : std::nullopt);
  std::vector<std::vector<float>> block(channels);
  for (auto& b : block) b.resize(kFlacRun);
  std::vector<float*> dest(channels);
  for (std::size_t c = 0; c < channels; ++c) dest[c] = block[c].data();
  for (;;) {
    const std::size_t n = reader.read(dest.data(), kFlacRun);
    if (n == 0) break;
    run(dest.data(), n);
    // A requested stop skips finish(), whose end-of-stream checks suit only a stream read to its
    // end.
    if (stop && stop()) return;
  }
  reader.finish();
}

}  // namespace

void decode_file_runs(const std::string& path, const DecodedStart& given_start, const DecodedRun& given_run,
                      const DecodedStop& stop) {
  // Every run is checked for samples that are not numbers before it is handed on.
  std::size_t run_channels = 0;
  // Stores the channel count that the run wrapper loops over, so a decoder must call start before
  // its first run; otherwise no channel would be checked.
  const DecodedStart start = [&](std::size_t channels, std::uint32_t rate, std::optional<std::uint64_t> frames) {
    run_channels = channels;
    given_start(channels, rate, frames);
  };
  const DecodedRun run = [&](const float* const* channels, std::size_t frames) {
    for (std::size_t c = 0; c < run_channels; ++c) check_finite_samples(std::span<const float>(channels[c], frames));
    given_run(channels, frames);
  };
  AudioFile file = open_audio_file(path);
  if (!file.codec)
    throw AudioError(fmt::format("No codec available for decoding audio file: {}", utf8_lossy(path)));
  const std::string name(file.codec->name());
  // Refers into file, which therefore has to stay alive through every branch.
  const std::string& p = file.path.native();
  if (name == "WAV") {
    FileHandle handle(p, FileHandle::Mode::Read);
    MappedFile map(handle);
    WavDecodeOptions opt;
    opt.file = &handle;
    // The options hold pointers to the local wrappers, valid because decoding finishes before this
    // function returns.
    opt.start = &start;
    opt.run = &run;
    if (stop) opt.stop = &stop;
    decode_wav_bytes(map.bytes(), opt);
    return;
  }
  if (name == "FLAC") return flac_runs(p, start, run, stop);
  if (name == "AIFF") {
    MappedFile map(p);
    decode_aiff_runs(map.bytes(), start, run, stop);
    return;
  }
  if (name == "WAVPACK") {
    WavPackInput in = WavPackInput::open_path(p);
    const WavPackLayout layout = wavpack_layout(in.context());
    const std::int64_t total = WavpackGetNumSamples64(in.context());  // -1: not told
    // Here zero is a real count and only a negative one means unknown, unlike FLAC above.
    start(layout.channels, layout.sample_rate, total >= 0 ? std::optional(std::uint64_t(total)) : std::nullopt);
    unpack_wavpack_runs(in.context(), run, stop);
    return;
  }
  // Any other codec: decoded whole.
  AudioBuffer buffer = file.codec->decode_file(p);
  // The shortest channel sets the length, so no channel is read past its end: 1000 and 998 samples
  // give 998 frames. Without channels the count is 0.
  std::size_t frames = buffer.samples.empty() ? 0 : buffer.samples.front().size();
  for (const auto& ch : buffer.samples) frames = std::min(frames, ch.size());
  start(buffer.samples.size(), buffer.sample_rate, frames);
  std::vector<const float*> channels;
  for (const auto& ch : buffer.samples) channels.push_back(ch.data());
  // An empty file still gets its start call, but no run.
  if (frames > 0) run(channels.data(), frames);
}

}  // namespace orvane::audio
