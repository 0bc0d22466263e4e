// FLAC decoding on libFLAC's stream decoder, reading the file's bytes from
// memory (whole-file decode) or from its descriptor (the streamed reader).
// Each decoded block goes straight into the planar float channels.
// The decoder checks every frame's CRC and the stream's MD5 signature; any
// error, a stream that changes its format mid-way, or one that ends before
// the samples its STREAMINFO announces, fails the whole decode.
#include <FLAC/stream_decoder.h>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/io/file_io.h"
#include "audio/io/memory_advice.h"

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
  bool streamed = false;
  bool have_info = false;
  unsigned rate = 0, channels = 0, bits = 0;
  std::uint64_t total = 0;  // 0 when unknown
  std::uint64_t decoded = 0;
  float scale = 1.0f;
  std::string error;
  // The decoder reports lost sync on trailing bytes after the last frame; that
  // only counts as damage when samples are still missing.
  bool lost_sync_at_end = false;
  AudioBuffer out;
  std::vector<float> block;  // one converted block of one channel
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
  s.out.samples.assign(s.channels, {});
  if (s.streamed) return;
  // The total only sizes the channels, and never beyond what the file's bytes
  // could plausibly hold; a wrong total costs a reallocation, not memory.
  const std::uint64_t plausible = std::uint64_t(s.bytes.size()) * 4 / s.channels;
  const auto frames = std::size_t(std::min(s.total, plausible));
  tbb::parallel_for(std::size_t(0), std::size_t(s.channels),
                    [&](std::size_t c) { reserve_channel_samples(s.out.samples[c], frames); });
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
  s.block.resize(n);
  for (unsigned c = 0; c < s.channels; ++c) {
    const FLAC__int32* src = buffer[c];
    float* tmp = s.block.data();
    const float scale = s.scale;
    for (std::size_t i = 0; i < n; ++i) tmp[i] = float(src[i]) * scale;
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

DecoderPtr start_decoder(DecodeState& s) {
  DecoderPtr decoder(FLAC__stream_decoder_new());
  if (!decoder) throw AudioError("FLAC decoding error: out of memory");
  FLAC__stream_decoder_set_md5_checking(decoder.get(), true);
  if (FLAC__stream_decoder_init_stream(decoder.get(), read_cb, nullptr, nullptr, nullptr, nullptr,
                                       write_cb, metadata_cb, error_cb,
                                       &s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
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

}  // namespace

AudioBuffer FlacCodec::decode(ByteView bytes) const {
  validate(bytes);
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

struct FlacStreamReader::Impl {
  FileHandle file;
  DecodeState s;
  DecoderPtr decoder;
  std::size_t head = 0;  // frames of s.out.samples already handed out
  bool ended = false;

  explicit Impl(const std::string& path) : file(path, FileHandle::Mode::Read) {}
  std::size_t pending() const { return s.out.samples.empty() ? 0 : s.out.samples.front().size() - head; }
};

FlacStreamReader::FlacStreamReader(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
  std::uint8_t marker[4] = {};
  const bool whole = impl_->file.length() >= 4 && impl_->file.read_at(0, marker);
  FlacCodec().validate(ByteView(marker, whole ? 4 : 0));
  auto& s = impl_->s;
  s.fd = impl_->file.fd();
  s.streamed = true;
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

void FlacStreamReader::finish() {
  Impl& m = *impl_;
  while (!m.ended) m.ended = !decode_step(m.decoder.get(), m.s);
  if (m.pending() != 0)
    throw AudioError(fmt::format(
        "FLAC decoding error: the stream holds more samples than the {} its STREAMINFO announces", m.s.total));
  finish_decode(m.decoder.get(), m.s);
}

}  // namespace orvane::audio
