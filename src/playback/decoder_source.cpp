/*
 * Opens an audio file as a source of interleaved float frames, either through the project's own
 * codecs or through the general decoder. The choice is made once on opening, with the general
 * decoder as second try for most files the codecs refuse. Both kinds of source are read block by
 * block and moved by seconds, which they turn into a frame number. Once a read meets the end or a
 * failure that cannot be skipped, the source gives 0 frames until a seek succeeds.
 */
#include "playback/decoder_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/frame_reader.h"
#include "audio/decode_any.h"
#include "audio/ffmpeg/general_decoder.h"
#include "core/log.h"
#include "playback/playback_error.h"

namespace orvane::playback {

namespace {

using audio::DecodeError;
using audio::DecodeErrorKind;

class DecoderSource final : public SampleSource {
 public:
  explicit DecoderSource(const std::string& path) : decoder_(path, {}) {
    const auto& info = decoder_.info();
    // Taken as at least one, since read divides its output into frames by this count.
    channels_ = std::max<std::uint16_t>(info.channels, 1);
    rate_ = info.sample_rate;
    if (info.total_frames) total_ = double(*info.total_frames) / double(rate_);
  }

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return rate_; }
  std::optional<double> total_seconds() const override { return total_; }

  std::size_t read(float* out, std::size_t frames) override {
    std::size_t given = 0;
    while (given < frames) {
      // Packets and requests differ in size, so pos_ remembers how far the current packet is used
      // up. Fewer frames than asked for are returned only at the end.
      if (pos_ >= chunk_.frames) {
        if (ended_ || !next_chunk()) break;
        continue;
      }
      const std::size_t take = std::min(frames - given, chunk_.frames - pos_);
      const float* src = chunk_.interleaved().data() + pos_ * chunk_.channels;
      float* dst = out + given * channels_;
      if (chunk_.channels == channels_) {
        std::memcpy(dst, src, take * channels_ * sizeof(float));
      } else {  // a stream whose layout changed part-way keeps the first count
        // A mono packet in a stereo source fills the first channel and leaves the second silent; a
        // six-channel packet keeps its first two.
        for (std::size_t f = 0; f < take; ++f)
          for (std::size_t c = 0; c < channels_; ++c)
            dst[f * channels_ + c] = c < chunk_.channels ? src[f * chunk_.channels + c] : 0.0f;
      }
      pos_ += take;
      given += take;
    }
    return given;
  }

  void seek(double seconds) override {
    const double frames = std::max(seconds, 0.0) * double(rate_);
    // 1.8e19 lies just below 2 to the power of 64, beyond which the conversion would be undefined.
    // As a normal case, 1.5 s at 44100 Hz is frame 66150.
    const std::uint64_t target = frames >= 1.8e19 ? UINT64_MAX : std::uint64_t(frames);
    // Done first, so that a seek that throws leaves the current packet and position as they were.
    decoder_.seek(target);
    chunk_ = {};
    pos_ = 0;
    ended_ = false;
  }

 private:
  // The next decoded packet; damaged packets are skipped, any other failure
  // and the end of the stream end the source.
  bool next_chunk() {
    pos_ = 0;
    chunk_ = {};
    for (;;) {
      try {
        if (decoder_.next(chunk_) == audio::DecodeStep::Chunk) return true;
      } catch (const DecodeError& e) {
        if (e.kind() == DecodeErrorKind::DamagedData && e.stage() == audio::DecodeStage::Decode) continue;
      } catch (const std::exception&) {
      }
      // Reached at the end of the stream and after other failures; the flag keeps read from asking
      // the decoder again.
      ended_ = true;
      chunk_ = {};
      return false;
    }
  }

  audio::GeneralDecoder decoder_;
  audio::DecodedChunk chunk_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  std::uint16_t channels_ = 1;
  std::uint32_t rate_ = 0;
  std::optional<double> total_;
};

// WAV, AIFF, FLAC and WavPack through our own codecs, a block of frames at a
// time from wherever playback stands.
class CodecSource final : public SampleSource {
 public:
  explicit CodecSource(std::unique_ptr<audio::FrameReader> reader) : reader_(std::move(reader)) {
    // The count must fit 16 bits and the rate is a divisor. The error is of the type that
    // open_decoder_source catches, so such a file can still go to the general decoder.
    if (reader_->channels() == 0 || reader_->channels() > 65535 || reader_->sample_rate() == 0)
      throw audio::AudioError("unsupported channel count or sample rate");
    channels_ = std::uint16_t(std::clamp<std::size_t>(reader_->channels(), 1, 65535));
    if (const auto total = reader_->total_frames(); total && reader_->sample_rate() > 0)
      total_ = double(*total) / double(reader_->sample_rate());
    planar_.resize(reader_->channels());
    places_.resize(reader_->channels());
  }

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return reader_->sample_rate(); }
  std::optional<double> total_seconds() const override { return total_; }

  std::size_t read(float* out, std::size_t frames) override {
    if (ended_ || frames == 0) return 0;
    // The codec writes each channel into a buffer of its own. The buffers only grow, and the
    // pointers are taken afresh because a resize may move the samples.
    for (std::size_t c = 0; c < planar_.size(); ++c) {
      if (planar_[c].size() < frames) planar_[c].resize(frames);
      places_[c] = planar_[c].data();
    }
    std::size_t got = 0;
    try {
      got = reader_->read(places_.data(), frames);
    } catch (const std::exception& e) {
      // Damage part-way ends the sound there; what came before was right.
      core::log::warn(kLogTarget, "Playback stopped early: {}", e.what());
      got = 0;
    }
    if (got == 0) {
      ended_ = true;
      return 0;
    }
    const std::size_t ch = channels_;
    for (std::size_t c = 0; c < ch; ++c) {
      const float* src = planar_[c].data();
      // Interleaves the channels: in stereo, frame 3 of channel 1 goes to out[7].
      for (std::size_t f = 0; f < got; ++f) out[f * ch + c] = src[f];
    }
    return got;
  }

  void seek(double seconds) override {
    const double frames = std::max(seconds, 0.0) * double(reader_->sample_rate());
    const std::uint64_t target = frames >= 1.8e19 ? UINT64_MAX : std::uint64_t(frames);
    // A failure here is passed to the caller, and ended_ then stays as it was.
    reader_->seek(target);
    ended_ = false;
  }

 private:
  static constexpr const char* kLogTarget = "orvan_lib::audio::playback";
  std::unique_ptr<audio::FrameReader> reader_;
  std::vector<std::vector<float>> planar_;
  std::vector<float*> places_;
  std::uint16_t channels_ = 1;
  std::optional<double> total_;
  bool ended_ = false;
};

std::unique_ptr<SampleSource> open_general_source(const std::string& path) {
  try {
    return std::make_unique<DecoderSource>(path);
  } catch (const DecodeError& e) {
    // Tells a file that could not be opened from one whose content could not be decoded, so the
    // message names the right step.
    if (e.stage() == audio::DecodeStage::Open)
      throw PlaybackError(fmt::format("Failed to open file: {}", e.what()));
    throw PlaybackError(fmt::format("Failed to decode audio: {}", e.what()));
  }
}

}  // namespace

std::unique_ptr<SampleSource> open_decoder_source(const std::string& path) {
  if (!audio::read_by_own_codecs(path)) return open_general_source(path);
  try {
    return std::make_unique<CodecSource>(audio::open_frame_reader(path));
  } catch (const audio::AudioError& codec_error) {
    // A layout the codec does not read (a compressed WAV, say) is tried on
    // the general decoder; when that fails as well the codec's reason stands.
    const bool missing = dynamic_cast<const audio::FileSystemError*>(&codec_error) != nullptr ||
                         std::string_view(codec_error.what()) == audio::kNotRegularFileText;
    // With no readable file there, a second decoder could not do better, so it is not tried.
    if (missing) throw PlaybackError(fmt::format("Failed to open file: {}", codec_error.what()));
    // Files ending in "wv" get no second try and fail with the codec's reason.
    if (audio::lower_extension(path) != "wv") {
      try {
        return open_general_source(path);
      } catch (const PlaybackError&) {
      }
    }
    throw PlaybackError(fmt::format("Failed to decode audio: {}", codec_error.what()));
  }
}

}  // namespace orvane::playback
