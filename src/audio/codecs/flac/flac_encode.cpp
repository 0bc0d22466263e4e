// FLAC encoding on libFLAC's stream encoder: fixed blocks of 8192 samples, LPC
// up to order 10 with 15-bit coefficients through a Tukey(0.4) window, every
// stereo decorrelation tried. Every frame is coded on its own, so the audio
// is cut into runs of whole blocks encoded on worker threads, one encoder per
// run; the runs' frames are renumbered into one stream, while the MD5
// signature of the whole stream is computed beside them. The stream carries
// STREAMINFO as its only metadata block; tags are added by write_metadata.
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/flac/flac_frames.h"
#include "audio/codecs/flac/flac_md5.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/container/pcm_samples.h"
#include "audio/io/file_io.h"
#include "audio/io/pcm_quantize.h"

namespace orvane::audio {

namespace {

constexpr unsigned kBlockSize = 8192;
// Frames converted and handed to an encoder at a time.
constexpr std::size_t kChunkSamples = kBlockSize * 8;
// Fewest blocks worth an encoder of their own.
constexpr std::size_t kMinBlocksPerRun = 8;

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

[[noreturn]] void fail(std::string_view what) {
  throw AudioError(fmt::format("FLAC encoding error: {}", what));
}

std::string init_error_text(FLAC__StreamEncoder* e, FLAC__StreamEncoderInitStatus status) {
  switch (status) {
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_NUMBER_OF_CHANNELS:
      return "invalid number of channels (FLAC holds 1 to 8)";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BITS_PER_SAMPLE:
      return "invalid bits per sample";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE:
      return "invalid sample rate";
    case FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_BLOCK_SIZE:
      return "invalid block size";
    case FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR:
      return FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)];
    default:
      return FLAC__StreamEncoderInitStatusString[status];
  }
}

struct Input {
  const AudioBuffer& buffer;
  std::size_t channels;
  unsigned bits;
};

// One run of whole blocks and the frames its encoder made.
struct Run {
  std::size_t first_block = 0;
  std::size_t start = 0, samples = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> frame_ends;
  std::string error;
};

FLAC__StreamEncoderWriteStatus collect_frames(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t samples, uint32_t,
                                              void* client) {
  // Metadata (samples == 0) is written by us for the whole stream.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  auto& run = *static_cast<Run*>(client);
  const std::span<const std::uint8_t> frame(buffer, bytes);
  const std::size_t number = run.first_block + run.frame_ends.size();
  if (run.first_block == 0) {
    run.bytes.insert(run.bytes.end(), frame.begin(), frame.end());
  } else if (!append_renumbered_frame(run.bytes, frame, std::uint32_t(number))) {
    // Frames numbered from 0 by this run's encoder take their place in the
    // stream; a header we cannot rewrite stops the encode.
    run.error = "the encoder made a frame header that cannot be renumbered";
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  run.frame_ends.push_back(run.bytes.size());
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> make_encoder(const Input& in,
                                                                  std::size_t samples) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
  if (!enc) fail("out of memory");
  FLAC__StreamEncoder* e = enc.get();
  FLAC__stream_encoder_set_verify(e, false);
  FLAC__stream_encoder_set_streamable_subset(e, false);
  FLAC__stream_encoder_set_channels(e, unsigned(in.channels));
  FLAC__stream_encoder_set_bits_per_sample(e, in.bits);
  FLAC__stream_encoder_set_sample_rate(e, in.buffer.sample_rate);
  FLAC__stream_encoder_set_blocksize(e, kBlockSize);
  FLAC__stream_encoder_set_apodization(e, "tukey(0.4)");
  FLAC__stream_encoder_set_max_lpc_order(e, 10);
  FLAC__stream_encoder_set_qlp_coeff_precision(e, 15);
  FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false);
  FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
  FLAC__stream_encoder_set_do_mid_side_stereo(e, in.channels == 2);
  FLAC__stream_encoder_set_loose_mid_side_stereo(e, false);
  FLAC__stream_encoder_set_min_residual_partition_order(e, 0);
  FLAC__stream_encoder_set_max_residual_partition_order(e, 6);
  FLAC__stream_encoder_set_total_samples_estimate(e, samples);
  return enc;
}

[[noreturn]] void failed(FLAC__StreamEncoder* e, const Run& run) {
  if (!run.error.empty()) fail(run.error);
  fail(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
}

void encode_run(const Input& in, Run& run) {
  auto enc = make_encoder(in, run.samples);
  FLAC__StreamEncoder* e = enc.get();
  const auto status =
      FLAC__stream_encoder_init_stream(e, collect_frames, nullptr, nullptr, nullptr, &run);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) fail(init_error_text(e, status));
  const std::size_t c = in.channels;
  // Room for the frames at a typical compression, to spare regrowth.
  run.bytes.reserve(run.samples * c * (in.bits / 8) * 3 / 4 + 1024);
  std::vector<FLAC__int32> ints(c * std::min(kChunkSamples, run.samples));
  std::vector<const FLAC__int32*> ptrs(c);
  const std::size_t stride = ints.size() / c;
  for (std::size_t k = 0; k < c; ++k) ptrs[k] = ints.data() + k * stride;
  for (std::size_t at = 0; at < run.samples; at += kChunkSamples) {
    const std::size_t n = std::min(kChunkSamples, run.samples - at);
    for (std::size_t k = 0; k < c; ++k)
      quantize_block(in.buffer.samples[k].data() + run.start + at, ints.data() + k * stride, n,
                     in.bits);
    if (!FLAC__stream_encoder_process(e, ptrs.data(), unsigned(n))) failed(e, run);
  }
  if (!FLAC__stream_encoder_finish(e)) failed(e, run);
  if (run.frame_ends.size() != (run.samples + kBlockSize - 1) / kBlockSize)
    fail("the encoder made an unexpected number of frames");
}

// The stream's MD5 signature, fed a run of frames at a time.
class StreamMd5 {
 public:
  // Frames [start, start + frames) of the input's buffer.
  void update(const Input& in, std::size_t start, std::size_t frames) {
    if (!md5_) md5_.emplace(in.bits);
    md5_->add(in.buffer.samples, start, frames);
  }

  std::array<std::uint8_t, 16> final() {
    if (!md5_) md5_.emplace(16);  // no samples: the bit depth changes nothing
    return md5_->finish();
  }

 private:
  std::optional<FlacMd5> md5_;
};

void put_be(std::uint8_t* p, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) p[i] = std::uint8_t(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

namespace {

// The settings are checked once, before any work is spread out.
void check_settings(const Input& in, std::size_t frames) {
  auto probe = make_encoder(in, frames);
  Run none;
  const auto status =
      FLAC__stream_encoder_init_stream(probe.get(), collect_frames, nullptr, nullptr, nullptr, &none);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) fail(init_error_text(probe.get(), status));
}

// Frames [0, frames) of the input's buffer, which begin at block
// `first_block` of the stream, cut into runs of whole blocks, encoded on
// worker threads while the MD5 signature takes them in.
std::vector<Run> encode_runs(const Input& in, std::size_t frames, std::size_t first_block, StreamMd5& md5) {
  const std::size_t blocks = (frames + kBlockSize - 1) / kBlockSize;
  const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t count = std::clamp<std::size_t>(blocks / kMinBlocksPerRun, 1, workers * 4);
  std::vector<Run> runs(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t local = blocks * i / count;
    const std::size_t end_block = blocks * (i + 1) / count;
    runs[i].first_block = first_block + local;
    runs[i].start = local * kBlockSize;
    runs[i].samples = std::min(end_block * kBlockSize, frames) - runs[i].start;
  }
  std::string md5_error;
  tbb::task_group group;
  group.run([&] {
    try {
      md5.update(in, 0, frames);
    } catch (const std::exception& e) {
      md5_error = e.what();
    }
  });
  for (auto& run : runs)
    group.run([&in, &run] {
      try {
        encode_run(in, run);
      } catch (const std::exception& e) {
        run.error = e.what();
      }
    });
  group.wait();
  for (const auto& run : runs)
    if (!run.error.empty()) throw AudioError(run.error);
  if (!md5_error.empty()) fail(md5_error);
  return runs;
}

// The smallest and largest frame in bytes over the runs seen.
struct FrameSizes {
  std::size_t min = SIZE_MAX, max = 0;
  void add(const std::vector<Run>& runs) {
    for (const auto& run : runs) {
      std::size_t from = 0;
      for (std::size_t end : run.frame_ends) {
        min = std::min(min, end - from);
        max = std::max(max, end - from);
        from = end;
      }
    }
  }
};

// The STREAMINFO body (34 bytes).
std::array<std::uint8_t, 34> stream_info(std::uint32_t rate, std::size_t channels, unsigned bits,
                                         std::uint64_t frames, const FrameSizes& sizes,
                                         const std::array<std::uint8_t, 16>& md5) {
  std::array<std::uint8_t, 34> out{};
  std::uint8_t* si = out.data();
  // Minimum block size = maximum, so the short last frame does not lower it.
  put_be(si, kBlockSize, 2);
  put_be(si + 2, kBlockSize, 2);
  put_be(si + 4, sizes.min, 3);
  put_be(si + 7, sizes.max, 3);
  const std::uint64_t packed = (std::uint64_t(rate) << 44) | (std::uint64_t(channels - 1) << 41) |
                               (std::uint64_t(bits - 1) << 36) | frames;
  put_be(si + 10, packed, 8);
  std::memcpy(si + 18, md5.data(), 16);
  return out;
}

// A whole encoded stream: "fLaC" with STREAMINFO, then the runs' frames.
struct EncodedStream {
  std::array<std::uint8_t, 42> head{};
  std::vector<Run> runs;
};

EncodedStream encode_stream(const AudioBuffer* buffer) {
  if (!buffer) throw AudioError(kNoBufferError);
  if (buffer->samples.empty() || buffer->samples.front().empty())
    throw AudioError("Cannot encode empty audio buffer");
  const std::size_t frames = buffer->frames();
  const std::size_t channels = buffer->samples.size();
  for (std::size_t c = 1; c < channels; ++c)
    if (buffer->samples[c].size() != frames)
      throw AudioError(fmt::format("Channel {} has {} samples, expected {}", c,
                                   buffer->samples[c].size(), frames));
  const Input in{*buffer, channels, bits_per_sample(buffer->sample_format)};
  if (frames >= (std::uint64_t(1) << 36)) fail("too many samples for one FLAC stream");
  check_settings(in, frames);

  StreamMd5 md5;
  EncodedStream out;
  out.runs = encode_runs(in, frames, 0, md5);
  FrameSizes sizes;
  sizes.add(out.runs);
  std::uint8_t* p = out.head.data();
  std::memcpy(p, "fLaC", 4);
  p[4] = 0x80;  // STREAMINFO, the last metadata block
  put_be(p + 5, 34, 3);
  const auto info = stream_info(buffer->sample_rate, channels, in.bits, frames, sizes, md5.final());
  std::memcpy(p + 8, info.data(), info.size());
  return out;
}

}  // namespace

struct FlacStreamWriter::Impl {
  int fd = -1;
  AudioBuffer chunk;  // the frames not encoded yet, up to `capacity` of them
  std::size_t capacity = 0, filled = 0;
  std::size_t channels = 0;
  unsigned bits = 0;
  std::uint64_t frames = 0, blocks = 0;
  StreamMd5 md5;
  FrameSizes sizes;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  Input input() const { return Input{chunk, channels, bits}; }

  void encode_chunk() {
    if (filled == 0) return;
    const auto runs = encode_runs(input(), filled, blocks, md5);
    sizes.add(runs);
    for (const auto& run : runs) write_fd_bytes(fd, run.bytes);
    blocks += (filled + kBlockSize - 1) / kBlockSize;
    frames += filled;
    filled = 0;
  }
};

FlacStreamWriter::FlacStreamWriter(const std::string& path, std::uint32_t rate, std::size_t channels,
                                   SampleFormat format, const std::vector<FlacMetadataBlock>& blocks)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.channels = channels;
  m.bits = bits_per_sample(format);
  m.chunk.sample_rate = rate;
  m.chunk.channels = std::uint16_t(channels);
  m.chunk.sample_format = format;
  const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  m.capacity = workers * kMinBlocksPerRun * kBlockSize;
  m.chunk.samples.assign(channels, std::vector<float>(m.capacity));
  check_settings(m.input(), m.capacity);

  m.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (m.fd < 0) throw_system_error(errno);
  // STREAMINFO is written again once the stream is complete.
  std::vector<std::uint8_t> head{'f', 'L', 'a', 'C', std::uint8_t(blocks.empty() ? 0x80 : 0x00), 0, 0, 34};
  head.resize(head.size() + 34);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& b = blocks[i];
    if (b.data.size() >= (std::size_t(1) << 24)) fail("a metadata block is too large");
    const std::uint8_t header[4] = {std::uint8_t((b.type & 0x7F) | (i + 1 == blocks.size() ? 0x80 : 0)),
                                    std::uint8_t(b.data.size() >> 16), std::uint8_t(b.data.size() >> 8),
                                    std::uint8_t(b.data.size())};
    head.insert(head.end(), header, header + 4);
    head.insert(head.end(), b.data.begin(), b.data.end());
  }
  write_fd_bytes(m.fd, head);
}

FlacStreamWriter::~FlacStreamWriter() = default;

void FlacStreamWriter::write(const float* const* channels, std::size_t frames) {
  Impl& m = *impl_;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, m.capacity - m.filled);
    for (std::size_t c = 0; c < m.channels; ++c)
      std::copy_n(channels[c] + done, n, m.chunk.samples[c].begin() + std::ptrdiff_t(m.filled));
    m.filled += n;
    done += n;
    if (m.filled == m.capacity) m.encode_chunk();
  }
}

void FlacStreamWriter::finish() {
  Impl& m = *impl_;
  m.encode_chunk();
  if (m.frames == 0) throw AudioError("Cannot encode empty audio buffer");
  if (m.frames >= (std::uint64_t(1) << 36)) fail("too many samples for one FLAC stream");
  const auto info = stream_info(m.chunk.sample_rate, m.channels, m.bits, m.frames, m.sizes, m.md5.final());
  if (::lseek(m.fd, 8, SEEK_SET) < 0) throw_system_error(errno);
  write_fd_bytes(m.fd, info);
  if (::fsync(m.fd) != 0) throw_system_error(errno);
  const int fd = m.fd;
  m.fd = -1;
  if (::close(fd) != 0) throw_system_error(errno);
}

Bytes FlacCodec::encode(const AudioBuffer* buffer) const {
  EncodedStream stream = encode_stream(buffer);
  std::size_t size = stream.head.size();
  for (const auto& run : stream.runs) size += run.bytes.size();
  Bytes out;
  out.reserve(size);
  out.insert(out.end(), stream.head.begin(), stream.head.end());
  for (const auto& run : stream.runs) out.insert(out.end(), run.bytes.begin(), run.bytes.end());
  return out;
}

// As encode, but the pieces go to the file as they are, without being
// gathered into one buffer first.
void FlacCodec::encode_to_file(const AudioBuffer* buffer, const std::string& path) const {
  EncodedStream stream = encode_stream(buffer);
  std::vector<std::span<const std::uint8_t>> pieces{stream.head};
  for (const auto& run : stream.runs) pieces.emplace_back(run.bytes);
  write_file_pieces(path, pieces);
}

}  // namespace orvane::audio
