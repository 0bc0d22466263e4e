#include "playback/decoder_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/ffmpeg/general_decoder.h"
#include "playback/playback_error.h"

namespace orvane::playback {

namespace {

using audio::DecodeError;
using audio::DecodeErrorKind;

class DecoderSource final : public SampleSource {
 public:
  explicit DecoderSource(const std::string& path) : decoder_(path, {}) {
    const auto& info = decoder_.info();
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
    const std::uint64_t target = frames >= 1.8e19 ? UINT64_MAX : std::uint64_t(frames);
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

}  // namespace

std::unique_ptr<SampleSource> open_decoder_source(const std::string& path) {
  try {
    return std::make_unique<DecoderSource>(path);
  } catch (const DecodeError& e) {
    if (e.stage() == audio::DecodeStage::Open)
      throw PlaybackError(fmt::format("Failed to open file: {}", e.what()));
    throw PlaybackError(fmt::format("Failed to decode audio: {}", e.what()));
  }
}

}  // namespace orvane::playback
