#include "audio/multimono/strip_codec.h"

#include <fmt/format.h>
#include <wavpack/wavpack.h>

#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/container/flac_blocks.h"
#include "audio/io/file_io.h"
#include "audio/multimono/dual_mono_analyzer.h"
#include "audio/multimono/dual_mono_file.h"
#include "audio/multimono/strip_mono.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRunFrames = std::size_t(1) << 16;

// The channel to keep, or the refusal.
std::size_t kept_channel(const DualMonoStats& stats, std::size_t channels) {
  if (auto refusal = strip_refusal(stats)) throw AudioError(*refusal);
  if (stats.keep_channel >= channels || channels < 2)
    throw AudioError(fmt::format(
        "Cannot strip multi-mono: no data, less than 2 channels, or no channel {}", stats.keep_channel + 1));
  return std::size_t(stats.keep_channel);
}

// The kept channel of the FLAC stream re-encoded into the staged file, with
// the original's metadata blocks after the new STREAMINFO.
void write_kept_flac(const std::string& path, const std::string& staged, std::size_t keep) {
  const std::vector<FlacMetadataBlock> blocks = carried_flac_blocks(path);
  FlacStreamReader reader(path);
  const std::size_t channels = reader.channels();
  if (keep >= channels) throw AudioError("The file changed while it was being converted");
  FlacStreamWriter writer(staged, reader.sample_rate(), 1, reader.sample_format(), blocks);
  std::vector<std::vector<float>> run(channels, std::vector<float>(kRunFrames));
  std::vector<float*> places(channels);
  for (std::size_t c = 0; c < channels; ++c) places[c] = run[c].data();
  for (;;) {
    const std::size_t n = reader.read(places.data(), kRunFrames);
    if (n == 0) break;
    writer.write(&places[keep], n);
  }
  reader.finish();
  writer.finish();
}

// The kept channel of the WavPack stream re-encoded into the staged file with
// the original's metadata. False, with nothing written, when the stream does
// not announce its length (the header must carry it up front).
bool write_kept_wavpack(const std::string& path, const std::string& staged, std::size_t keep) {
  WavPackInput in = WavPackInput::open_path(path);
  WavpackContext* context = in.context();
  const WavPackLayout layout = wavpack_layout(context);
  const std::int64_t total = WavpackGetNumSamples64(context);
  if (total < 0) return false;
  if (keep >= layout.channels) throw AudioError("The file changed while it was being converted");
  AudioMetadata metadata = read_wavpack_metadata(context);
  // The format facts of the file as written.
  metadata.sample_rate = layout.sample_rate;
  metadata.channels = 1;
  metadata.bits_per_sample = bits_per_sample(layout.format);
  metadata.format_tag = wav_format_tag(layout.format);
  WavPackStreamWriter writer(staged, {layout.sample_rate, 1, layout.format, std::uint64_t(total)}, &metadata);
  unpack_wavpack_runs(context, [&](const float* const* channels, std::size_t frames) {
    writer.write(&channels[keep], frames);
  });
  writer.finish();
  return true;
}

}  // namespace

StagedPair strip_codec_file(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext != "flac" && ext != "wv") return strip_codec_file_decoded(path);
  auto measured = analyze_file_runs(path, true);
  if (!measured) throw AudioError("No audio buffer available for dual mono conversion");
  const std::size_t keep = kept_channel(measured->stats, measured->channels);

  StagedRemoval staged(create_temp_file_for(path));
  if (!is_valid_utf8(staged.path().native())) throw AudioError("Temp path contains invalid UTF-8");
  if (ext == "flac") {
    write_kept_flac(path, staged.path().native(), keep);
  } else if (!write_kept_wavpack(path, staged.path().native(), keep)) {
    return strip_codec_file_decoded(path);
  }
  return {path, staged.keep()};
}

StagedPair strip_codec_file_decoded(const std::string& path) {
  AudioFile file = open_with_metadata(path);
  if (!file.buffer) throw AudioError("No audio buffer available for dual mono conversion");
  AudioBuffer& buf = *file.buffer;
  DualMonoAnalyzer analyzer(buf.samples.size(), buf.sample_rate);
  analyzer.feed_planar(buf.samples);
  const std::size_t keep = kept_channel(dual_mono_stats(std::move(analyzer)),
                                      std::min<std::size_t>(buf.samples.size(), buf.channels));
  std::vector<float> kept = std::move(buf.samples[keep]);
  buf.samples.clear();
  buf.samples.push_back(std::move(kept));
  buf.channels = 1;
  if (file.metadata) file.metadata->channels = 1;

  const fs::path staged = temp_path_for(path);
  StagedRemoval guard(staged);
  if (!is_valid_utf8(staged.native())) throw AudioError("Temp path contains invalid UTF-8");
  write_audio_file(file, staged);
  if (lower_extension(path) == "flac") splice_original_flac_metadata(path, staged);
  return {path, guard.keep()};
}

}  // namespace orvane::audio
