#include "audio/codecs/wav/wav_decode.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/io/mapped_file.h"
#include "audio/io/memory_advice.h"

namespace orvane::audio {

namespace {

struct Format {
  SampleFormat format;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::size_t bytes_per_sample;
};

std::optional<SampleFormat> integer_format(std::uint16_t bits) {
  switch (bits) {
    case 8: return SampleFormat::Int8;
    case 16: return SampleFormat::Int16;
    case 24: return SampleFormat::Int24;
    case 32: return SampleFormat::Int32;
    default: return std::nullopt;
  }
}

Format read_fmt(ByteView bytes, std::size_t body) {
  const std::size_t n = bytes.size();
  if (n - body < 16) throw_end_of_data();
  const std::uint8_t* p = bytes.data() + body;
  std::uint16_t tag = le16(p), channels = le16(p + 2), bits = le16(p + 14);
  std::uint32_t rate = le32(p + 4);
  log::debug(kWavLogTarget, "Decode Channels: {}", channels);
  std::optional<SampleFormat> format;
  if (tag == 0xFFFE) {
    if (n - body < 40) throw_end_of_data();
    std::uint16_t sub = le16(p + 24);
    if (sub == 3 && bits == 32) format = SampleFormat::Float32;
    if (sub == 1) format = integer_format(bits);
    if (!format)
      throw AudioError(
          fmt::format("Unsupported extensible format: subformat {}, bits {}", sub, bits));
  } else {
    if (tag == 3 && bits == 32) format = SampleFormat::Float32;
    if (tag == 1) format = integer_format(bits);
    if (!format) throw AudioError(fmt::format("Unsupported format: tag {}, bits {}", tag, bits));
  }
  if (channels == 0) throw AudioError("Invalid WAV file: the fmt chunk declares no channels");
  return {*format, channels, rate, std::size_t(bits_per_sample(*format) / 8)};
}

template <SampleFormat F>
inline float sample_value(const std::uint8_t* p) {
  if constexpr (F == SampleFormat::Int8) {
    return float(int(p[0]) - 128) * 0x1p-7f;
  } else if constexpr (F == SampleFormat::Int16) {
    return float(std::int16_t(le16(p))) * 0x1p-15f;
  } else if constexpr (F == SampleFormat::Int24) {
    std::int32_t s = std::int32_t(std::uint32_t(p[0]) << 8 | std::uint32_t(p[1]) << 16 |
                                  std::uint32_t(p[2]) << 24) >> 8;
    return float(s) * 0x1p-23f;
  } else if constexpr (F == SampleFormat::Int32) {
    return float(std::int32_t(le32(p))) * 0x1p-31f;
  } else {
    float v;
    std::uint32_t u = le32(p);
    std::memcpy(&v, &u, 4);
    return v;
  }
}

// Converts frames [f0, f1) of every channel, reading the interleaved bytes
// once, front to back.
template <SampleFormat F, std::size_t kChannels>
void convert_fixed(const std::uint8_t* data, std::size_t f0, std::size_t f1, float* const* out) {
  constexpr std::size_t w = bits_per_sample(F) / 8;
  const std::uint8_t* p = data + f0 * kChannels * w;
  for (std::size_t f = f0; f < f1; ++f)
    for (std::size_t c = 0; c < kChannels; ++c, p += w) out[c][f] = sample_value<F>(p);
}

template <SampleFormat F>
void convert_frames(const std::uint8_t* data, std::size_t channels, std::size_t f0,
                    std::size_t f1, float* const* out) {
  switch (channels) {
    case 1: return convert_fixed<F, 1>(data, f0, f1, out);
    case 2: return convert_fixed<F, 2>(data, f0, f1, out);
    case 4: return convert_fixed<F, 4>(data, f0, f1, out);
    case 6: return convert_fixed<F, 6>(data, f0, f1, out);
    case 8: return convert_fixed<F, 8>(data, f0, f1, out);
    default: break;
  }
  constexpr std::size_t w = bits_per_sample(F) / 8;
  const std::uint8_t* p = data + f0 * channels * w;
  for (std::size_t f = f0; f < f1; ++f)
    for (std::size_t c = 0; c < channels; ++c, p += w) out[c][f] = sample_value<F>(p);
}

void convert_range(SampleFormat format, const std::uint8_t* data, std::size_t channels,
                   std::size_t f0, std::size_t f1, float* const* out) {
  switch (format) {
    case SampleFormat::Int8: return convert_frames<SampleFormat::Int8>(data, channels, f0, f1, out);
    case SampleFormat::Int16:
      return convert_frames<SampleFormat::Int16>(data, channels, f0, f1, out);
    case SampleFormat::Int24:
      return convert_frames<SampleFormat::Int24>(data, channels, f0, f1, out);
    case SampleFormat::Int32:
      return convert_frames<SampleFormat::Int32>(data, channels, f0, f1, out);
    case SampleFormat::Float32:
      return convert_frames<SampleFormat::Float32>(data, channels, f0, f1, out);
  }
}

constexpr std::size_t kBlockFrames = 1 << 18;
// Below this many samples the conversion stays on the calling thread.
constexpr std::size_t kParallelSamples = std::size_t(1) << 18;

std::vector<std::vector<float>> convert_data(ByteView bytes, std::size_t body, std::size_t size,
                                             const Format& fmt, const WavDecodeOptions& opt) {
  const std::size_t channels = fmt.channels;
  const std::size_t frame_bytes = fmt.bytes_per_sample * channels;
  const std::size_t frames = size / frame_bytes;
  if (frames == 0) throw AudioError("No audio frames found in data");
  log::debug(kWavLogTarget, "Decoding {} channels, {} frames per channel, {} bits per sample",
             channels, frames, bits_per_sample(fmt.format));
  const std::uint8_t* data = bytes.data() + body;
  std::vector<std::vector<float>> out(channels);

  bool many_channels = channels >= 5 && frames > 10000;
  bool parallel = opt.parallel && (many_channels || frames * channels >= kParallelSamples);
  std::vector<float*> dest(channels);
  if (!parallel) {
    for (std::size_t c = 0; c < channels; ++c) {
      out[c].resize(frames);
      dest[c] = out[c].data();
    }
    convert_range(fmt.format, data, channels, 0, frames, dest.data());
    return out;
  }
  tbb::parallel_for(std::size_t(0), channels,
                    [&](std::size_t c) { allocate_channel_samples(out[c], frames); });
  for (std::size_t c = 0; c < channels; ++c) dest[c] = out[c].data();
  if (opt.mapping) opt.mapping->will_read(body, frames * frame_bytes);
  const std::size_t blocks = (frames + kBlockFrames - 1) / kBlockFrames;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const auto& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      std::size_t f0 = b * kBlockFrames, f1 = std::min(frames, f0 + kBlockFrames);
      convert_range(fmt.format, data, channels, f0, f1, dest.data());
      if (opt.mapping) opt.mapping->release(body + f0 * frame_bytes, (f1 - f0) * frame_bytes);
    }
  });
  return out;
}

}  // namespace

AudioBuffer decode_wav_bytes(ByteView bytes, const WavDecodeOptions& opt) {
  WavCodec().validate(bytes);
  const std::size_t n = bytes.size();
  if (n < 44) throw AudioError(fmt::format("WAV file too small: {} bytes", n));
  std::optional<Format> fmt_seen;
  std::optional<Format> data_fmt;
  std::vector<std::vector<float>> samples;
  std::uint64_t off = 12;
  while (off <= n && n - off >= 4) {
    if (n - off < 8) throw_end_of_data();
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = le32(h + 4);
    std::size_t body = std::size_t(off) + 8;
    std::uint64_t next;
    if (id_is(h, "fmt ")) {
      fmt_seen = read_fmt(bytes, body);
      next = body + std::max<std::uint64_t>(size, 16) + (size & 1);
    } else if (id_is(h, "data")) {
      if (size > n - body) throw_end_of_data();
      if (!fmt_seen) throw AudioError("Unsupported bit depth");
      samples = convert_data(bytes, body, std::size_t(size), *fmt_seen, opt);
      data_fmt = fmt_seen;
      next = body + size + (size & 1);
    } else {
      next = body + size + (size & 1);
    }
    off = next;
  }
  if (!fmt_seen || !data_fmt) throw AudioError("Missing 'fmt ' or 'data' chunk");
  AudioBuffer buf;
  buf.samples = std::move(samples);
  buf.sample_rate = data_fmt->sample_rate;
  buf.channels = data_fmt->channels;
  buf.sample_format = data_fmt->format;
  return buf;
}

}  // namespace orvane::audio
