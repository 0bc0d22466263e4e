/*
 * Walks the chunks of a WAV file, remembers the latest format chunk and applies it to each data
 * chunk that follows. The samples are either gathered into one vector per channel, with large jobs
 * split into blocks over worker threads, or handed to callbacks run by run on the calling thread.
 * A third route makes the same walk but only records where the samples lie and how to convert
 * them. Chunk headers come from the bytes given; the samples come from the open file when the
 * options carry one. A format chunk has to precede the data, and the last data chunk decides the
 * result.
 */
#include "audio/codecs/wav/wav_decode.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/wav/pcm_to_float.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/io/file_io.h"
#include "platform/memory_advice.h"

namespace orvane::audio {

namespace {

// A checked format: read_fmt lets through only supported widths and at least one channel, so the
// frame size derived from it is never zero and can be divided by.
struct Format {
  SampleFormat format;
  std::uint16_t channels;
  std::uint32_t sample_rate;
  std::size_t bytes_per_sample;
};

// An unsupported width gives nothing rather than an error, so that read_fmt can name the tag or
// subformat in its message.
std::optional<SampleFormat> integer_format(std::uint16_t bits) {
  switch (bits) {
    case 8: return SampleFormat::Int8;
    case 16: return SampleFormat::Int16;
    case 24: return SampleFormat::Int24;
    case 32: return SampleFormat::Int32;
    default: return std::nullopt;
  }
}

// Requires 16 bytes of file after the header, whatever size the chunk declares. The caller must
// have checked that body is within the bytes, or the subtraction would wrap.
Format read_fmt(ByteView bytes, std::size_t body) {
  const std::size_t n = bytes.size();
  if (n - body < 16) throw_end_of_data();
  const std::uint8_t* p = bytes.data() + body;
  std::uint16_t tag = le16(p), channels = le16(p + 2), bits = le16(p + 14);
  std::uint32_t rate = le32(p + 4);
  core::log::debug(kWavLogTarget, "Decode Channels: {}", channels);
  std::optional<SampleFormat> format;
  // The extensible form keeps the real format in the first two bytes of the GUID at offset 24, so
  // its full 40 bytes must be present.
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
  // Without this, the frame size would be zero and the frame counts would divide by it.
  if (channels == 0) throw AudioError("Invalid WAV file: the fmt chunk declares no channels");
  return {*format, channels, rate, std::size_t(bits_per_sample(*format) / 8)};
}

// Frames converted per task: about a megabyte of samples, so a block read
// from the file is still in the cache when it is converted.
std::size_t block_frames(std::size_t frame_bytes) {
  // Stereo 16-bit has 4-byte frames, so a block is 262144 frames, exactly 1 MiB. Frames of 1024
  // bytes would give 1024, raised to 4096.
  return std::max<std::size_t>(4096, (std::size_t(1) << 20) / frame_bytes);
}
// Sample bytes per run of a streamed decode: small enough that the run's
// buffers stay in the cache and come from the heap, reused file after file.
constexpr std::size_t kStreamRunBytes = std::size_t(64) << 10;
// Below this many samples the conversion stays on the calling thread.
constexpr std::size_t kParallelSamples = std::size_t(1) << 18;

std::vector<std::vector<float>> convert_data(ByteView bytes, std::size_t body, std::size_t size,
                                             const Format& fmt, const WavDecodeOptions& opt) {
  const std::size_t channels = fmt.channels;
  const std::size_t frame_bytes = fmt.bytes_per_sample * channels;
  // Bytes short of a whole frame are dropped: 10 bytes of 4-byte frames give 2 frames.
  const std::size_t frames = size / frame_bytes;
  if (frames == 0) throw AudioError("No audio frames found in data");
  core::log::debug(kWavLogTarget, "Decoding {} channels, {} frames per channel, {} bits per sample",
             channels, frames, bits_per_sample(fmt.format));
  std::vector<std::vector<float>> out(channels);

  // Files with many channels go parallel sooner: 5 channels of 10001 frames are only 50005
  // samples, well under the general threshold.
  bool many_channels = channels >= 5 && frames > 10000;
  bool parallel = opt.parallel && (many_channels || frames * channels >= kParallelSamples);
  // Each task touches only its own channel's vector, so the allocation needs no lock.
  if (parallel)
    tbb::parallel_for(std::size_t(0), channels,
                      [&](std::size_t c) { platform::allocate_channel_samples(out[c], frames); });
  else
    for (auto& ch : out) ch.resize(frames);
  // Taken once every channel has its final size; a later resize would leave these pointers
  // dangling.
  std::vector<float*> dest(channels);
  for (std::size_t c = 0; c < channels; ++c) dest[c] = out[c].data();

  // Frames [f0, f1): straight from the bytes, or read from the file into a
  // buffer of the worker's own (no page of the file is mapped in).
  tbb::enumerable_thread_specific<std::vector<std::uint8_t>> buffers;
  auto convert_block = [&](std::size_t f0, std::size_t f1) {
    const std::uint64_t offset = std::uint64_t(body) + std::uint64_t(f0) * frame_bytes;
    const std::size_t length = (f1 - f0) * frame_bytes;
    const std::uint8_t* src = bytes.data() + offset;
    if (opt.file) {
      std::vector<std::uint8_t>& buffer = buffers.local();
      // The buffer only grows, so a worker allocates rarely. It may be longer than a short last
      // block, which is why the read is given a span of exactly length bytes.
      if (buffer.size() < length) buffer.resize(length);
      if (!opt.file->read_at(offset, std::span(buffer.data(), length))) throw_end_of_data();
      src = buffer.data();
    }
    // Blocks cover disjoint frame ranges, so workers write to the shared channel arrays without
    // locking, in whatever order they finish.
    convert_pcm_frames(fmt.format, src, channels, f1 - f0, dest.data(), f0);
  };
  const std::size_t step = block_frames(frame_bytes);
  // Rounded up, with the last block clamped to the end: 600000 frames in steps of 262144 make 3
  // blocks, the last of 75712.
  const std::size_t blocks = (frames + step - 1) / step;
  auto run = [&](std::size_t b) { convert_block(b * step, std::min(frames, (b + 1) * step)); };
  if (parallel)
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const auto& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) run(b);
    });
  else
    for (std::size_t b = 0; b < blocks; ++b) run(b);
  return out;
}

// The data chunk converted a block at a time, in order, each block handed to
// the options' run. True when the options' stop ended it.
bool stream_data(ByteView bytes, std::size_t body, std::size_t size, const Format& fmt,
                 const WavDecodeOptions& opt) {
  const std::size_t channels = fmt.channels;
  const std::size_t frame_bytes = fmt.bytes_per_sample * channels;
  const std::size_t frames = size / frame_bytes;
  if (frames == 0) throw AudioError("No audio frames found in data");
  (*opt.start)(channels, fmt.sample_rate, std::uint64_t(frames));
  // 16384 frames for 16-bit stereo. A frame wider than the run would give 0, and the loop would
  // not advance, hence the minimum of one.
  const std::size_t step = std::max<std::size_t>(1, kStreamRunBytes / frame_bytes);
  std::vector<std::vector<float>> block(channels);
  // A file shorter than one run allocates only what it needs.
  for (auto& b : block) b.resize(std::min(step, frames));
  std::vector<float*> dest(channels);
  for (std::size_t c = 0; c < channels; ++c) dest[c] = block[c].data();
  std::vector<std::uint8_t> buffer;
  // Each pass overwrites the same channel buffers, so the run callback must copy what it wants to
  // keep after it returns.
  for (std::size_t f0 = 0; f0 < frames; f0 += step) {
    const std::size_t n = std::min(step, frames - f0);
    const std::uint64_t offset = std::uint64_t(body) + std::uint64_t(f0) * frame_bytes;
    const std::uint8_t* src = bytes.data() + offset;
    if (opt.file) {
      buffer.resize(n * frame_bytes);
      if (!opt.file->read_at(offset, buffer)) throw_end_of_data();
      src = buffer.data();
    }
    convert_pcm_frames(fmt.format, src, channels, n, dest.data(), 0);
    (*opt.run)(dest.data(), n);
    // Asked after the last block too, so a stop there also reports true and keeps the caller from
    // reading further chunks.
    if (opt.stop && (*opt.stop)()) return true;
  }
  return false;
}

}  // namespace

AudioBuffer decode_wav_bytes(ByteView bytes, const WavDecodeOptions& opt) {
  WavCodec().validate(bytes);
  const std::size_t n = bytes.size();
  // 44 bytes are a RIFF header, a 16-byte fmt chunk and a data chunk header.
  if (n < 44) throw AudioError(fmt::format("WAV file too small: {} bytes", n));
  std::optional<Format> fmt_seen;
  // Kept apart from fmt_seen so that a format chunk after the data cannot change how the decoded
  // samples are described.
  std::optional<Format> data_fmt;
  std::vector<std::vector<float>> samples;
  std::uint64_t off = 12;
  // Testing off first keeps the unsigned subtraction from wrapping when a chunk's declared size
  // leads past the end.
  while (off <= n && n - off >= 4) {
    if (n - off < 8) throw_end_of_data();
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = le32(h + 4);
    std::size_t body = std::size_t(off) + 8;
    std::uint64_t next;
    if (id_is(h, "fmt ")) {
      fmt_seen = read_fmt(bytes, body);
      // read_fmt has used 16 bytes even if the chunk declares fewer, so the walk steps over at
      // least those.
      next = body + std::max<std::uint64_t>(size, 16) + (size & 1);
    } else if (id_is(h, "data")) {
      if (size > n - body) throw_end_of_data();
      if (!fmt_seen) throw AudioError("Unsupported bit depth");
      if (opt.run && opt.start) {
        // A stopped decode returns at once with an empty buffer, skipping the remaining chunks and
        // the final check; the start callback has already had the channel count and rate.
        if (stream_data(bytes, body, std::size_t(size), *fmt_seen, opt)) return {};
      } else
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

// Follows the chunk walk of decode_wav_bytes, so the two must change together or a region would no
// longer point at the samples that decode gives.
PcmRegion locate_wav_pcm(ByteView bytes) {
  WavCodec().validate(bytes);
  const std::size_t n = bytes.size();
  if (n < 44) throw AudioError(fmt::format("WAV file too small: {} bytes", n));
  std::optional<Format> fmt_seen;
  std::optional<PcmRegion> region;
  std::uint64_t off = 12;
  while (off <= n && n - off >= 4) {
    if (n - off < 8) throw_end_of_data();
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = le32(h + 4);
    std::size_t body = std::size_t(off) + 8;
    std::uint64_t next = body + size + (size & 1);
    if (id_is(h, "fmt ")) {
      fmt_seen = read_fmt(bytes, body);
      next = body + std::max<std::uint64_t>(size, 16) + (size & 1);
    } else if (id_is(h, "data")) {
      if (size > n - body) throw_end_of_data();
      if (!fmt_seen) throw AudioError("Unsupported bit depth");
      const Format f = *fmt_seen;
      const std::size_t frame_bytes = f.bytes_per_sample * f.channels;
      const std::uint64_t frames = size / frame_bytes;
      // Thrown for any data chunk without a whole frame, even when an earlier one had samples.
      if (frames == 0) throw AudioError("No audio frames found in data");
      PcmRegion r;
      r.channels = f.channels;
      r.sample_rate = f.sample_rate;
      r.format = f.format;
      r.offset = body;
      r.frames = frames;
      r.frame_bytes = frame_bytes;
      // Captures the format and channel count by value, so the converter stays valid after the
      // bytes are gone. It writes from index 0 of each output array, whatever part of the file src
      // holds.
      r.convert = [format = f.format, channels = std::size_t(f.channels)](
                      const std::uint8_t* src, std::size_t count, float* const* out) {
        convert_pcm_frames(format, src, channels, count, out, 0);
      };
      // A later data chunk overwrites the region, so the last one wins.
      region = std::move(r);
    }
    off = next;
  }
  if (!fmt_seen || !region) throw AudioError("Missing 'fmt ' or 'data' chunk");
  // The dereferenced optional is an lvalue, so without the move the region would be copied.
  return std::move(*region);
}

}  // namespace orvane::audio
