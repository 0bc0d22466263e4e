#include "audio/multimono/strip_codec.h"

#include <fmt/format.h>
#include <wavpack/wavpack.h>

#include <optional>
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

// The stored RIFF/WAVE header of a multichannel file made the header of its
// one-channel strip of `frames` frames: fmt says one channel (front centre
// for an extensible fmt) and its block and byte rate, data its new size. The
// data chunk's old and new sizes come back beside it. Nothing for a header
// this cannot edit (another container, a damaged chunk, data not last).
struct MonoHeader {
  std::vector<std::uint8_t> bytes;
  std::uint64_t old_data = 0, new_data = 0;
};
std::optional<MonoHeader> mono_wave_header(std::vector<std::uint8_t> h, std::uint64_t frames) {
  if (h.size() < 12 || !id_is(h.data(), "RIFF") || !id_is(h.data() + 8, "WAVE")) return std::nullopt;
  std::size_t width = 0;
  for (std::size_t off = 12; off + 8 <= h.size();) {
    std::uint8_t* c = h.data() + off;
    const std::uint64_t size = le32(c + 4);
    if (id_is(c, "data")) {
      if (off + 8 != h.size() || width == 0) return std::nullopt;
      const std::uint64_t bytes = frames * width;
      if (bytes > 0xFFFFFFFFu) return std::nullopt;
      MonoHeader out{{}, size, bytes};
      put_le32(c + 4, std::uint32_t(bytes));
      out.bytes = std::move(h);
      return out;
    }
    if (size > h.size() - off - 8) return std::nullopt;
    if (id_is(c, "fmt ") && size >= 16) {
      std::uint8_t* f = c + 8;
      const std::uint16_t channels = le16(f + 2), align = le16(f + 12);
      if (channels == 0 || align % channels != 0) return std::nullopt;
      width = align / channels;
      put_le16(f + 2, 1);
      put_le32(f + 8, std::uint32_t(le32(f + 4) * width));
      put_le16(f + 12, std::uint16_t(width));
      if (le16(f) == 0xFFFE && size >= 24) put_le32(f + 20, 4);
    }
    off += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// What the strip of a .wv file carries from the original: its stored header
// made one-channel, the bytes stored after its audio and its APEv2 items as
// they were. Nothing when the header cannot be carried (the file then gets
// one made from its metadata).
std::optional<WavPackCarried> carried_for_mono(const std::string& path, std::uint64_t frames) {
  WavPackInput in = WavPackInput::open_path(path);
  WavPackWrapper wrapper = read_wavpack_wrapper(in.context());
  auto header = mono_wave_header(std::move(wrapper.header), frames);
  if (!header) return std::nullopt;
  WavPackCarried carried;
  carried.header = std::move(header->bytes);
  // The new data's pad byte, then what followed the old data's.
  if (header->new_data & 1) carried.trailer.push_back(0);
  const std::size_t old_pad = (header->old_data & 1) && !wrapper.trailer.empty() ? 1 : 0;
  carried.trailer.insert(carried.trailer.end(), wrapper.trailer.begin() + std::ptrdiff_t(old_pad), wrapper.trailer.end());
  const std::uint64_t riff = carried.header.size() - 8 + header->new_data + carried.trailer.size();
  if (riff > 0xFFFFFFFFu) return std::nullopt;
  put_le32(carried.header.data() + 4, std::uint32_t(riff));
  for (auto& item : read_wavpack_tag_items(in.context()))
    carried.items.push_back({std::move(item.name), std::move(item.value), item.binary});
  return carried;
}

// The kept channel of the WavPack stream re-encoded into the staged file with
// the original's metadata: its stored header and trailer and its tag items
// carried as they were, else made from the metadata read. False, with nothing written, when the stream does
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
  const std::optional<WavPackCarried> carried = carried_for_mono(path, std::uint64_t(total));
  WavPackStreamWriter writer(staged, {layout.sample_rate, 1, layout.format, std::uint64_t(total)}, &metadata,
                             kWavPackEncodeSliceFrames, carried ? &*carried : nullptr);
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
  // A .wv file carries its stored header, trailer and tag items over, as the
  // streamed strip does, and gets the same bytes.
  std::optional<WavPackCarried> carried;
  if (lower_extension(path) == "wv" && !buf.samples[0].empty())
    carried = carried_for_mono(path, buf.samples[0].size());
  if (carried) {
    WavPackStreamWriter writer(staged.native(), {buf.sample_rate, 1, buf.sample_format, buf.samples[0].size()},
                               file.metadata ? &*file.metadata : nullptr, kWavPackEncodeSliceFrames, &*carried);
    const float* only = buf.samples[0].data();
    writer.write(&only, buf.samples[0].size());
    writer.finish();
    return {path, guard.keep()};
  }
  write_audio_file(file, staged);
  if (lower_extension(path) == "flac") splice_original_flac_metadata(path, staged);
  return {path, guard.keep()};
}

}  // namespace orvane::audio
