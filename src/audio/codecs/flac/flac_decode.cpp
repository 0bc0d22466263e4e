// FLAC decoding on libFLAC's stream decoder, reading the file's bytes from
// memory (whole-file decode) or from its descriptor (the streamed reader).
// Each decoded block goes straight into the planar float channels.
// The decoder checks every frame's CRC and the stream's MD5 signature; any
// error, a stream that changes its format mid-way, or one that ends before
// the samples its STREAMINFO announces, fails the whole decode.
//
// A long stream in memory is cut into slices decoded side by side, each by a
// decoder of its own that seeks to the slice's first frame; the MD5
// signature is then ours to check, over the slices in order while later
// ones still decode. Whatever goes wrong in a slice, the stream is decoded
// again front to back by one decoder, so a damaged file reports what it
// always did.
#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/flac/flac_md5.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/io/file_io.h"
#include "platform/memory_advice.h"

namespace orvane::audio {

namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete(d); }
};

const char* error_text(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      return "FLAC decoding error: lost sync in damaged or truncated data";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      return "FLAC decoding error: bad frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return "FLAC decoding error: frame checksum mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "FLAC decoding error: unparseable stream";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
      return "FLAC decoding error: bad metadata";
  }
  return "FLAC decoding error";
}

struct DecodeState {
  ByteView bytes;
  std::size_t pos = 0;
  // The streamed reader reads from a descriptor and keeps only what has not
  // been handed out yet; its channels are not sized from the total.
  int fd = -1;
  std::uint64_t fd_pos = 0;
  std::uint64_t fd_length = 0;
  bool streamed = false;
  bool seekable = false;  // a streamed reader that may move to any frame
  bool have_info = false;
  unsigned rate = 0, channels = 0, bits = 0;
  std::uint64_t total = 0;  // 0 when unknown
  std::uint64_t decoded = 0;
  float scale = 1.0f;
  std::string error;
  // The decoder reports lost sync on trailing bytes after the last frame; that
  // only counts as damage when samples are still missing.
  bool lost_sync_at_end = false;
  std::array<std::uint8_t, 16> md5{};
  AudioBuffer out;
  std::vector<float> block;  // one converted block of one channel
  // A slice: frames land at their place in `target` (sized up front) before
  // `last`; the final slice keeps what follows in `beyond` (a stream longer
  // than its STREAMINFO says). `decoded` is then the place of the next frame.
  bool sliced = false;
  AudioBuffer* target = nullptr;
  std::uint64_t last = 0;
  bool final_slice = false;
  std::vector<std::vector<float>> beyond;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                      size_t* bytes, void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (s.fd >= 0) {
    for (;;) {
      const ssize_t r = ::pread(s.fd, buffer, *bytes, off_t(s.fd_pos));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        s.error = fmt::format("FLAC decoding error: {}", system_error_text(errno));
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
      }
      *bytes = std::size_t(r);
      s.fd_pos += std::uint64_t(r);
      return r == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
  }
  const std::size_t left = s.bytes.size() - s.pos;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const std::size_t n = std::min(*bytes, left);
  std::memcpy(buffer, s.bytes.data() + s.pos, n);
  s.pos += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Seeking, for the decoders of slices and a seekable streamed reader.
FLAC__StreamDecoderSeekStatus seek_cb(const FLAC__StreamDecoder*, FLAC__uint64 offset,
                                      void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (s.fd >= 0) {
    if (offset > s.fd_length) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    s.fd_pos = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  }
  if (offset > s.bytes.size()) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  s.pos = std::size_t(offset);
  return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                      void* client) {
  const auto& s = *static_cast<DecodeState*>(client);
  *offset = s.fd >= 0 ? s.fd_pos : s.pos;
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus length_cb(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                          void* client) {
  const auto& s = *static_cast<DecodeState*>(client);
  *length = s.fd >= 0 ? s.fd_length : s.bytes.size();
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (s.fd >= 0) return s.fd_pos >= s.fd_length;
  return s.pos >= s.bytes.size();
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  if (s.have_info) {
    s.error = "FLAC decoding error: the stream has a second STREAMINFO block";
    return;
  }
  const auto& info = m->data.stream_info;
  s.have_info = true;
  s.rate = info.sample_rate;
  s.channels = info.channels;
  s.bits = info.bits_per_sample;
  s.total = info.total_samples;
  s.scale = 1.0f / float(std::uint64_t(1) << (s.bits - 1));
  std::memcpy(s.md5.data(), info.md5sum, 16);
  if (s.sliced) return;  // the channels are sized already
  s.out.samples.assign(s.channels, {});
  if (s.streamed) return;
  // The total only sizes the channels, and never beyond what the file's bytes
  // could plausibly hold; a wrong total costs a reallocation, not memory.
  const std::uint64_t plausible = std::uint64_t(s.bytes.size()) * 4 / s.channels;
  const auto frames = std::size_t(std::min(s.total, plausible));
  tbb::parallel_for(std::size_t(0), std::size_t(s.channels),
                    [&](std::size_t c) { platform::reserve_channel_samples(s.out.samples[c], frames); });
}

void convert(const FLAC__int32* src, float* dst, std::size_t n, float scale) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * scale;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (!s.error.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const auto& h = frame->header;
  if (!s.have_info) {
    s.error = "FLAC decoding error: the stream has no STREAMINFO block";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (h.channels != s.channels || h.bits_per_sample != s.bits || h.sample_rate != s.rate) {
    s.error = fmt::format(
        "Unsupported FLAC stream: its format changes mid-stream (a frame of {} channel(s), "
        "{} bits, {} Hz in a stream of {} channel(s), {} bits, {} Hz)",
        h.channels, h.bits_per_sample, h.sample_rate, s.channels, s.bits, s.rate);
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const std::size_t n = h.blocksize;
  if (s.sliced) {
    if (h.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
        h.number.sample_number != s.decoded) {
      s.error = "FLAC decoding error: a frame is out of place";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::size_t inside =
        s.decoded < s.last ? std::size_t(std::min<std::uint64_t>(n, s.last - s.decoded)) : 0;
    for (unsigned c = 0; c < s.channels; ++c) {
      convert(buffer[c], s.target->samples[c].data() + s.decoded, inside, s.scale);
      if (s.final_slice && inside < n) {
        auto& more = s.beyond[c];
        const std::size_t at = more.size();
        more.resize(at + n - inside);
        convert(buffer[c] + inside, more.data() + at, n - inside, s.scale);
      }
    }
    s.decoded += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  s.block.resize(n);
  for (unsigned c = 0; c < s.channels; ++c) {
    float* tmp = s.block.data();
    convert(buffer[c], tmp, n, s.scale);
    // Appended into the room made from the total (beyond it the vector grows
    // geometrically), without zeroing it first.
    s.out.samples[c].insert(s.out.samples[c].end(), tmp, tmp + n);
  }
  s.decoded += n;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  auto& s = *static_cast<DecodeState*>(client);
  if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC && s.total != 0 &&
      s.decoded >= s.total) {
    s.lost_sync_at_end = true;
    return;
  }
  if (s.error.empty()) s.error = error_text(status);
}

using DecoderPtr = std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter>;

// A slice's decoder seeks and leaves the MD5 signature to us.
DecoderPtr start_decoder(DecodeState& s) {
  DecoderPtr decoder(FLAC__stream_decoder_new());
  if (!decoder) throw AudioError("FLAC decoding error: out of memory");
  FLAC__stream_decoder_set_md5_checking(decoder.get(), !s.sliced);
  const auto status =
      s.sliced || s.seekable ? FLAC__stream_decoder_init_stream(decoder.get(), read_cb, seek_cb, tell_cb,
                                                  length_cb, eof_cb, write_cb, metadata_cb,
                                                  error_cb, &s)
               : FLAC__stream_decoder_init_stream(decoder.get(), read_cb, nullptr, nullptr,
                                                  nullptr, nullptr, write_cb, metadata_cb,
                                                  error_cb, &s);
  if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    throw AudioError("FLAC decoding error: the decoder could not start");
  return decoder;
}

// Decodes one more frame (or metadata block). False at the end of the
// stream; throws the first error.
bool decode_step(FLAC__StreamDecoder* decoder, DecodeState& s) {
  const bool ok = FLAC__stream_decoder_process_single(decoder);
  const auto state = FLAC__stream_decoder_get_state(decoder);
  if (s.error.empty() && state != FLAC__STREAM_DECODER_END_OF_STREAM &&
      (!ok || state == FLAC__STREAM_DECODER_ABORTED ||
       state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR))
    s.error = fmt::format("FLAC decoding error: {}", FLAC__StreamDecoderStateString[state]);
  if (!s.error.empty()) throw AudioError(s.error);
  return state != FLAC__STREAM_DECODER_END_OF_STREAM;
}

// The checks made once the whole stream is decoded: truncation and the MD5
// signature.
void finish_decode(FLAC__StreamDecoder* decoder, DecodeState& s) {
  const bool md5_ok = FLAC__stream_decoder_finish(decoder);
  if (!s.error.empty()) throw AudioError(s.error);
  if (!s.have_info) throw AudioError("FLAC decoding error: the stream has no STREAMINFO block");
  if (s.total != 0 && s.decoded < s.total)
    throw AudioError(fmt::format(
        "FLAC decoding error: the stream ends after {} of its {} samples (truncated file)",
        s.decoded, s.total));
  if (!md5_ok)
    throw AudioError(
        "FLAC decoding error: the decoded audio does not match the file's MD5 signature");
}

AudioBuffer decode_in_order(ByteView bytes) {
  DecodeState s;
  s.bytes = bytes;
  DecoderPtr decoder = start_decoder(s);
  // Frame by frame, so the first error stops the decode at once.
  while (decode_step(decoder.get(), s)) {
  }
  finish_decode(decoder.get(), s);
  s.out.sample_rate = s.rate;
  s.out.channels = std::uint16_t(s.channels);
  s.out.sample_format = flac_sample_format(s.bits);
  return std::move(s.out);
}

// What STREAMINFO, the first metadata block, announces.
struct StreamFormat {
  unsigned rate = 0, channels = 0, bits = 0;
  std::uint64_t total = 0;
  std::array<std::uint8_t, 16> md5{};

  bool matches(const DecodeState& s) const {
    return s.have_info && s.rate == rate && s.channels == channels && s.bits == bits &&
           s.total == total && s.md5 == md5;
  }
};

std::optional<StreamFormat> leading_stream_info(ByteView b) {
  if (b.size() < 42 || (b[4] & 0x7F) != 0) return std::nullopt;
  const std::uint32_t length = (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
  if (length < 34) return std::nullopt;
  const std::uint8_t* si = b.data() + 8;
  std::uint64_t packed = 0;
  for (int i = 0; i < 8; ++i) packed = (packed << 8) | si[10 + i];
  StreamFormat f;
  f.rate = unsigned(packed >> 44);
  f.channels = unsigned((packed >> 41) & 0x7) + 1;
  f.bits = unsigned((packed >> 36) & 0x1F) + 1;
  f.total = packed & ((std::uint64_t(1) << 36) - 1);
  std::memcpy(f.md5.data(), si + 18, 16);
  return f;
}

// What one slice's decoder found.
struct SliceResult {
  bool ok = false;
  std::vector<std::vector<float>> beyond;
};

SliceResult decode_slice(ByteView bytes, const StreamFormat& format, std::uint64_t first,
                         std::uint64_t last, bool final_slice, AudioBuffer& out) {
  DecodeState s;
  s.bytes = bytes;
  s.sliced = true;
  s.target = &out;
  s.decoded = first;
  s.last = last;
  s.final_slice = final_slice;
  s.beyond.resize(format.channels);
  DecoderPtr decoder = start_decoder(s);
  SliceResult r;
  // The metadata first: while seeking, the decoder reports none.
  if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder.get()) || !s.error.empty() ||
      !format.matches(s))
    return r;
  if (first > 0 && !FLAC__stream_decoder_seek_absolute(decoder.get(), first)) return r;
  while ((final_slice || s.decoded < last) && decode_step(decoder.get(), s)) {
  }
  FLAC__stream_decoder_finish(decoder.get());
  r.ok = s.error.empty() && s.decoded >= last;
  r.beyond = std::move(s.beyond);
  return r;
}

// The MD5 signature of the slices, hashed in their order by whichever worker
// finishes the slice that lets it go on.
class SliceHasher {
 public:
  SliceHasher(const AudioBuffer& out, unsigned bits, std::vector<std::uint64_t> bounds)
      : out_(out), md5_(bits), bounds_(std::move(bounds)), done_(bounds_.size() - 1, false) {}

  void finished(std::size_t slice) {
    std::unique_lock lock(mutex_);
    done_[slice] = true;
    if (busy_) return;
    busy_ = true;
    while (next_ < done_.size() && done_[next_]) {
      const std::size_t k = next_;
      lock.unlock();
      md5_.add(out_.samples, std::size_t(bounds_[k]), std::size_t(bounds_[k + 1] - bounds_[k]));
      lock.lock();
      ++next_;
    }
    busy_ = false;
  }

  FlacMd5& md5() { return md5_; }

 private:
  const AudioBuffer& out_;
  FlacMd5 md5_;
  std::vector<std::uint64_t> bounds_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  bool busy_ = false;
  std::mutex mutex_;
};

std::optional<AudioBuffer> decode_in_slices(ByteView bytes, const StreamFormat& format,
                                            std::size_t count, std::size_t workers) {
  const std::uint64_t total = format.total;
  AudioBuffer out;
  out.samples.assign(format.channels, {});
  tbb::parallel_for(std::size_t(0), out.samples.size(), [&](std::size_t c) {
    platform::allocate_channel_samples(out.samples[c], std::size_t(total));
  });
  std::vector<std::uint64_t> bounds(count + 1);
  for (std::size_t k = 0; k <= count; ++k) bounds[k] = total * k / count;
  const bool check_md5 = format.md5 != std::array<std::uint8_t, 16>{};
  SliceHasher hasher(out, format.bits, bounds);
  std::vector<SliceResult> results(count);
  // Slices are taken in stream order, so the hashing follows close behind.
  std::atomic<std::size_t> next{0};
  tbb::parallel_for(std::size_t(0), std::min(count, workers), [&](std::size_t) {
    for (std::size_t k = next++; k < count; k = next++) {
      try {
        results[k] =
            decode_slice(bytes, format, bounds[k], bounds[k + 1], k + 1 == count, out);
      } catch (const std::exception&) {
        results[k].ok = false;
      }
      if (check_md5) hasher.finished(k);
    }
  });
  for (const auto& r : results)
    if (!r.ok) return std::nullopt;
  for (unsigned c = 0; c < format.channels; ++c) {
    const auto& more = results.back().beyond[c];
    out.samples[c].insert(out.samples[c].end(), more.begin(), more.end());
  }
  if (check_md5) {
    hasher.md5().add(out.samples, std::size_t(total), out.samples[0].size() - std::size_t(total));
    if (hasher.md5().finish() != format.md5)
      throw AudioError(
          "FLAC decoding error: the decoded audio does not match the file's MD5 signature");
  }
  out.sample_rate = format.rate;
  out.channels = std::uint16_t(format.channels);
  out.sample_format = flac_sample_format(format.bits);
  return out;
}

}  // namespace

AudioBuffer decode_flac(ByteView bytes, std::size_t slice_frames) {
  const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  slice_frames = std::max<std::size_t>(slice_frames, 1);
  // Slices need channels sized from the announced length, so only a length
  // the file's size makes plausible is trusted, and our MD5 check needs
  // samples that floats hold exactly (24 bits at most).
  if (const auto format = leading_stream_info(bytes);
      format && workers > 1 && format->rate > 0 && format->bits <= 24 && format->bits >= 4 &&
      format->total >= 2 * std::uint64_t(slice_frames) &&
      format->total * format->channels / 256 <= bytes.size()) {
    const std::size_t count =
        std::min<std::size_t>(std::size_t(format->total / slice_frames), workers * 4);
    if (auto out = decode_in_slices(bytes, *format, count, workers)) return std::move(*out);
  }
  return decode_in_order(bytes);
}

AudioBuffer FlacCodec::decode(ByteView bytes) const {
  validate(bytes);
  return decode_flac(bytes);
}

struct FlacStreamReader::Impl {
  FileHandle file;
  DecodeState s;
  DecoderPtr decoder;
  std::size_t head = 0;  // frames of s.out.samples already handed out
  bool ended = false;

  explicit Impl(const std::string& path) : file(path, FileHandle::Mode::Read) {}
  std::size_t pending() const { return s.out.samples.empty() ? 0 : s.out.samples.front().size() - head; }
};

FlacStreamReader::FlacStreamReader(const std::string& path, bool seekable)
    : impl_(std::make_unique<Impl>(path)) {
  std::uint8_t marker[4] = {};
  const bool whole = impl_->file.length() >= 4 && impl_->file.read_at(0, marker);
  FlacCodec().validate(ByteView(marker, whole ? 4 : 0));
  auto& s = impl_->s;
  s.fd = impl_->file.fd();
  s.streamed = true;
  s.seekable = seekable;
  if (seekable) s.fd_length = impl_->file.length();
  impl_->decoder = start_decoder(s);
  while (!s.have_info && s.decoded == 0)
    if (!decode_step(impl_->decoder.get(), s)) break;
  if (!s.have_info) throw AudioError("FLAC decoding error: the stream has no STREAMINFO block");
}

FlacStreamReader::~FlacStreamReader() = default;

std::uint32_t FlacStreamReader::sample_rate() const { return impl_->s.rate; }
std::size_t FlacStreamReader::channels() const { return impl_->s.channels; }
SampleFormat FlacStreamReader::sample_format() const { return flac_sample_format(impl_->s.bits); }
std::uint64_t FlacStreamReader::total_frames() const { return impl_->s.total; }

std::size_t FlacStreamReader::read(float* const* out, std::size_t frames) {
  Impl& m = *impl_;
  while (m.pending() < frames && !m.ended) m.ended = !decode_step(m.decoder.get(), m.s);
  const std::size_t n = std::min(frames, m.pending());
  auto& channels = m.s.out.samples;
  for (std::size_t c = 0; c < channels.size(); ++c) std::copy_n(channels[c].begin() + std::ptrdiff_t(m.head), n, out[c]);
  m.head += n;
  // What was handed out is dropped once it outweighs what is left.
  if (m.head > 0 && m.head >= m.pending()) {
    for (auto& ch : channels) ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(m.head));
    m.head = 0;
  }
  return n;
}

void FlacStreamReader::seek(std::uint64_t frame) {
  Impl& m = *impl_;
  if (!m.s.seekable) throw AudioError("FLAC decoding error: the reader cannot seek");
  if (m.s.total != 0) frame = std::min(frame, m.s.total);
  for (auto& ch : m.s.out.samples) ch.clear();
  m.head = 0;
  m.ended = false;
  m.s.error.clear();
  m.s.lost_sync_at_end = false;
  // The frame holding the target comes back cut to start at it.
  m.s.decoded = frame;
  if (m.s.total != 0 && frame == m.s.total) {
    m.ended = true;
    return;
  }
  if (!FLAC__stream_decoder_seek_absolute(m.decoder.get(), frame)) {
    FLAC__stream_decoder_flush(m.decoder.get());
    if (m.s.error.empty()) m.s.error = fmt::format("FLAC decoding error: could not seek to sample {}", frame);
    throw AudioError(m.s.error);
  }
  if (!m.s.error.empty()) throw AudioError(m.s.error);
}

void FlacStreamReader::finish() {
  Impl& m = *impl_;
  while (!m.ended) m.ended = !decode_step(m.decoder.get(), m.s);
  if (m.pending() != 0)
    throw AudioError(fmt::format(
        "FLAC decoding error: the stream holds more samples than the {} its STREAMINFO announces", m.s.total));
  finish_decode(m.decoder.get(), m.s);
}

}  // namespace orvane::audio
