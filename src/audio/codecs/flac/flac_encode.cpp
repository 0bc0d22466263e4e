// FLAC encoding on libFLAC's stream encoder into a byte buffer: fixed blocks
// of 8192 samples, LPC up to order 10 with 15-bit coefficients through a
// Tukey(0.4) window, every stereo decorrelation tried. The stream carries
// STREAMINFO as its only metadata block; tags are added by write_metadata.
#include <FLAC/stream_encoder.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"

namespace orvane::audio {

namespace {

constexpr unsigned kBlockSize = 8192;
// Frames converted and handed to the encoder at a time.
constexpr std::size_t kChunkFrames = kBlockSize * 8;

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

struct Sink {
  Bytes out;
  std::size_t pos = 0;
  // libFLAC always adds an empty VORBIS_COMMENT block; it is left out here.
  bool dropped_comment = false;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t samples, uint32_t current_frame,
                                        void* client) {
  auto& s = *static_cast<Sink*>(client);
  if (samples == 0 && current_frame == 0 && s.pos == s.out.size() && s.pos >= 4 + 4 + 34 &&
      bytes >= 4 && (buffer[0] & 0x7F) == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    s.dropped_comment = true;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  if (s.pos == s.out.size()) {
    s.out.insert(s.out.end(), buffer, buffer + bytes);
  } else {
    // A rewrite of STREAMINFO at the end of the encode.
    if (s.pos + bytes > s.out.size()) s.out.resize(s.pos + bytes);
    std::memcpy(s.out.data() + s.pos, buffer, bytes);
  }
  s.pos += bytes;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                      void* client) {
  auto& s = *static_cast<Sink*>(client);
  if (offset > s.out.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  s.pos = std::size_t(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                      void* client) {
  *offset = static_cast<Sink*>(client)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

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

// float -> integer of `bits` bits: scaled, rounded half away from zero,
// clamped to the integer range, NaN as 0.
void quantize(const float* src, FLAC__int32* dst, std::size_t n, unsigned bits) {
  const double scale = double(std::uint64_t(1) << (bits - 1));
  const double lo = -scale, hi = scale - 1.0;
  for (std::size_t i = 0; i < n; ++i) {
    double v = double(src[i]) * scale;
    if (!(v == v)) v = 0.0;
    v = v < lo ? lo : (v > hi ? hi : v);
    dst[i] = FLAC__int32(std::round(v));
  }
}

}  // namespace

Bytes FlacCodec::encode(const AudioBuffer* buffer) const {
  if (!buffer) throw AudioError(kNoBufferError);
  if (buffer->samples.empty() || buffer->samples.front().empty())
    throw AudioError("Cannot encode empty audio buffer");
  const std::size_t frames = buffer->frames();
  const std::size_t channels = buffer->samples.size();
  for (std::size_t c = 1; c < channels; ++c)
    if (buffer->samples[c].size() != frames)
      throw AudioError(fmt::format("Channel {} has {} samples, expected {}", c,
                                   buffer->samples[c].size(), frames));
  const unsigned bits = bits_per_sample(buffer->sample_format);

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
  if (!enc) fail("out of memory");
  FLAC__StreamEncoder* e = enc.get();
  FLAC__stream_encoder_set_verify(e, false);
  FLAC__stream_encoder_set_streamable_subset(e, false);
  FLAC__stream_encoder_set_channels(e, unsigned(channels));
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, buffer->sample_rate);
  FLAC__stream_encoder_set_blocksize(e, kBlockSize);
  FLAC__stream_encoder_set_apodization(e, "tukey(0.4)");
  FLAC__stream_encoder_set_max_lpc_order(e, 10);
  FLAC__stream_encoder_set_qlp_coeff_precision(e, 15);
  FLAC__stream_encoder_set_do_qlp_coeff_prec_search(e, false);
  FLAC__stream_encoder_set_do_exhaustive_model_search(e, false);
  FLAC__stream_encoder_set_do_mid_side_stereo(e, channels == 2);
  FLAC__stream_encoder_set_loose_mid_side_stereo(e, false);
  FLAC__stream_encoder_set_min_residual_partition_order(e, 0);
  FLAC__stream_encoder_set_max_residual_partition_order(e, 6);
  FLAC__stream_encoder_set_total_samples_estimate(e, frames);

  Sink sink;
  const std::size_t raw = frames * (bits / 8) * channels;
  sink.out.reserve(raw / 16 + 1025);
  const auto status =
      FLAC__stream_encoder_init_stream(e, write_cb, seek_cb, tell_cb, nullptr, &sink);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) fail(init_error_text(e, status));

  std::vector<std::vector<FLAC__int32>> ints(channels, std::vector<FLAC__int32>(kChunkFrames));
  std::vector<const FLAC__int32*> ptrs(channels);
  for (std::size_t c = 0; c < channels; ++c) ptrs[c] = ints[c].data();
  for (std::size_t at = 0; at < frames; at += kChunkFrames) {
    const std::size_t n = std::min(kChunkFrames, frames - at);
    for (std::size_t c = 0; c < channels; ++c)
      quantize(buffer->samples[c].data() + at, ints[c].data(), n, bits);
    if (!FLAC__stream_encoder_process(e, ptrs.data(), unsigned(n)))
      fail(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
  }
  if (!FLAC__stream_encoder_finish(e))
    fail(FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);

  Bytes& out = sink.out;
  // "fLaC", then STREAMINFO as the only (and so the last) metadata block.
  if (out.size() < 42 || std::memcmp(out.data(), "fLaC", 4) != 0 || (out[4] & 0x7F) != 0)
    fail("the encoder wrote no STREAMINFO block");
  if (!sink.dropped_comment && !(out[4] & 0x80)) fail("unexpected metadata from the encoder");
  out[4] |= 0x80;
  // Minimum block size = maximum, so a short last frame does not lower it.
  out[8] = out[10];
  out[9] = out[11];
  return std::move(out);
}

}  // namespace orvane::audio
