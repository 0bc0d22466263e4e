/*
 * Reduces PCM WAV and AIFF images to one channel, provided the analyser's figures pass
 * strip_refusal. The container functions read the format from the parsed chunks first, then walk
 * the chunks in order: sample data goes through strip_to_one_channel, the format chunk is patched
 * to one channel, and the rest is passed on as it was. A refusal is thrown before any container is
 * written.
 */
#include "audio/multimono/strip_mono.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/container/chunks.h"
#include "audio/container/pcm_formats.h"
#include "audio/text_util.h"

namespace orvane::audio {

// Bit-identical channels and a pair with one silent side pass at once. Otherwise the analysis must
// have run to the end, and either no sample differs by more than 0.0001 or the worst block
// residual is -50 dB or lower without inversion. The inversion test matters because x against -x
// fits perfectly with a gain of -1, giving a residual of minus infinity.
std::optional<std::string> strip_refusal(const DualMonoStats& s) {
  const bool identical_enough =
      s.bit_identical || s.one_side_silent ||
      (!s.stopped_early && (s.max_abs_diff <= 0.0001 || (!s.inverted && s.worst_residual_db <= -50.0)));
  if (identical_enough) return std::nullopt;
  return fmt::format("Channels are not identical (difference {:.1f} dB, limit {:.1f} dB); refusing to strip",
                     s.worst_residual_db, -50.0);
}

namespace {
constexpr std::size_t kChunkFrames = 4096;
}

std::vector<std::uint8_t> strip_to_one_channel(std::span<const std::uint8_t> samples, std::size_t channels,
                                               const PcmLayout& layout, std::uint64_t frames,
                                               std::uint32_t sample_rate) {
  const std::size_t w = layout.width();
  const std::size_t frame_size = w * channels;
  // Zero channels is tested first since it would make frame_size zero. Dividing the size, rather
  // than multiplying frames, keeps a huge frame count from overflowing.
  if (channels == 0 || frames > samples.size() / frame_size) throw_end_of_data();
  DualMonoAnalyzer analyzer(channels, sample_rate);
  std::vector<float> chunk;
  chunk.reserve(channels * kChunkFrames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    const std::uint8_t* frame = samples.data() + f * frame_size;
    for (std::size_t c = 0; c < channels; ++c) chunk.push_back(float(read_pcm_samples(layout, frame + c * w)));
    if (chunk.size() == channels * kChunkFrames) {
      analyzer.feed_interleaved(chunk);
      chunk.clear();
      if (analyzer.stopped_early()) break;
    }
  }
  // Feeds the last, partly filled chunk; an empty one adds nothing.
  if (!analyzer.stopped_early()) analyzer.feed_interleaved(chunk);
  const DualMonoStats stats = dual_mono_stats(std::move(analyzer));
  if (auto refusal = strip_refusal(stats)) throw AudioError(*refusal);

  std::vector<std::uint8_t> out(w * frames);
  // Stored bytes are copied, not the floats used for measuring, so the kept samples stay exact.
  // With w = 3, two channels and channel 1 kept, the copies start at bytes 3, 9, 15 and so on.
  const std::uint8_t* src = samples.data() + stats.keep_channel * w;
  std::uint8_t* dst = out.data();
  for (std::uint64_t f = 0; f < frames; ++f, src += frame_size, dst += w) std::memcpy(dst, src, w);
  return out;
}

std::vector<std::uint8_t> strip_wav_to_mono(std::span<const std::uint8_t> file) {
  check_riff_wave(file);
  const auto chunks = parse_chunks(file, false);
  const WavPcmFormat f = read_wav_pcm_format(chunks, 2);
  std::vector<OutChunk> out;
  bool have_data = false;
  for (const auto& c : chunks) {
    const std::uint8_t* id = c.id.data();
    if (id_is(id, "data")) {
      // The division drops a trailing partial frame: 10 bytes with a block_align of 4 give 2
      // frames.
      out.push_back(OutChunk::owned(
          c.id, strip_to_one_channel(c.data, f.channels, f.layout, c.data.size() / f.block_align, f.sample_rate)));
      have_data = true;
    } else if (id_is(id, "fmt ") && c.data.size() >= 16) {
      // A later copy too short to hold the layout is copied as it is.
      std::vector<std::uint8_t> b(c.data.begin(), c.data.end());
      // Channel count, byte rate and block size must agree with the stripped data. At 48000 Hz
      // with 3-byte samples they become 1, 144000 and 3; the sample rate and bit depth fields stay
      // as they are.
      put_le16(b.data() + 2, 1);
      put_le32(b.data() + 8, std::uint32_t(f.width * f.sample_rate));
      put_le16(b.data() + 12, std::uint16_t(f.width));
      if (f.stored_tag == 0xFFFE && b.size() >= 24) put_le32(b.data() + 20, 4);  // front centre
      out.push_back(OutChunk::owned(c.id, std::move(b)));
    } else {
      out.push_back(OutChunk::borrowed(c.id, c.data));
    }
  }
  if (!have_data) throw AudioError("Missing data chunk");
  return write_container(chunk_id("RIFF"), chunk_id("WAVE"), out, false);
}

std::vector<std::uint8_t> strip_aiff_to_mono(std::span<const std::uint8_t> file) {
  const bool aifc = check_aiff_form(file);
  const auto chunks = parse_chunks(file, true);
  const AiffPcmFormat f = read_aiff_pcm_format(chunks, aifc, 2);
  std::vector<OutChunk> out;
  bool have_ssnd = false;
  for (const auto& c : chunks) {
    const std::uint8_t* id = c.id.data();
    if (id_is(id, "SSND")) {
      const std::size_t h = ssnd_header_length(c.data);
      // The declared frame count is capped by what the chunk holds: 1000 declared frames of 16-bit
      // stereo with 3200 bytes present give 800.
      const std::uint64_t frames =
          std::min<std::uint64_t>(f.sample_frames, (c.data.size() - h) / (f.width * f.channels));
      // The bytes ahead of the samples are kept unchanged in front of the stripped audio.
      std::vector<std::uint8_t> body(c.data.begin(), c.data.begin() + std::ptrdiff_t(h));
      auto kept = strip_to_one_channel(c.data.subspan(h), f.channels, f.layout, frames, f.sample_rate);
      body.insert(body.end(), kept.begin(), kept.end());
      out.push_back(OutChunk::owned(c.id, std::move(body)));
      have_ssnd = true;
    } else if (id_is(id, "COMM") && c.data.size() >= 2) {
      std::vector<std::uint8_t> b(c.data.begin(), c.data.end());
      // The channel count is the first COMM field, a big-endian 16-bit number, so these two bytes
      // make it 1.
      b[0] = 0;
      b[1] = 1;
      out.push_back(OutChunk::owned(c.id, std::move(b)));
    } else {
      out.push_back(OutChunk::borrowed(c.id, c.data));
    }
  }
  if (!have_ssnd) throw AudioError("Missing SSND chunk");
  return write_container(chunk_id("FORM"), aifc ? chunk_id("AIFC") : chunk_id("AIFF"), out, true);
}

}  // namespace orvane::audio
