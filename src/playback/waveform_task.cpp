#include "playback/waveform_task.h"

#include <fmt/format.h>

#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/ffmpeg/general_decoder.h"
#include "playback/ranged_peaks.h"

namespace orvane::playback {

namespace {

using audio::FileOutcome;
using Outcome = FileOutcome<Waveform>;

struct Job {
  const std::string& path;
  std::optional<TrimRequest> trim;
  std::uint64_t generation;
  const std::atomic<std::uint64_t>& counter;

  bool obsolete() const { return counter.load() != generation; }
};

Outcome finished(std::optional<PeakBuilder>& builder, std::uint32_t sample_rate) {
  if (!builder || builder->total_frames() == 0) return Outcome::failure("no audio could be decoded");
  return Outcome::success(std::move(*builder).finish(sample_rate));
}

// WAV, AIFF, FLAC and WavPack through their codecs, run by run. Answers none
// when the codec refused the file before any sample, so that the general
// decoder may try it; `codec_error` then holds the codec's text.
std::optional<Outcome> codec_road(const Job& job, std::string& codec_error) {
  // A long file is read in ranges side by side when that gives the same
  // outline; anything else is read front to back below.
  {
    bool cancelled = false;
    std::uint32_t sample_rate = 0;
    auto ranged = ranged_peaks(job.path, job.trim, [&] { return job.obsolete(); }, cancelled, sample_rate);
    if (cancelled) return Outcome::failure(kCancelled);
    if (ranged) return finished(ranged, sample_rate);
  }
  std::optional<PeakBuilder> builder;
  std::uint32_t rate = 0;
  bool cancelled = false;
  auto start = [&](std::size_t channels, std::uint32_t sample_rate, std::optional<std::uint64_t> frames) {
    rate = sample_rate;
    // The length the header gives sizes the bins. A later data chunk
    // replaces the samples so far.
    builder.emplace(channels, frames);
    builder->set_trim(job.trim, sample_rate);
  };
  auto run = [&](const float* const* channels, std::size_t frames) {
    builder->push_planar(channels, frames);
  };
  auto stop = [&] { return cancelled = job.obsolete(); };
  try {
    audio::decode_file_runs(job.path, start, run, stop);
  } catch (const audio::FileSystemError& e) {
    if (builder && builder->total_frames() > 0) return Outcome::failure(fmt::format("read error: {}", e.what()));
    codec_error = e.what();
    return std::nullopt;
  } catch (const audio::AudioError& e) {
    // Damage after audio was decoded: the file is shown up to the damage.
    if (!builder || builder->total_frames() == 0) {
      codec_error = e.what();
      return std::nullopt;
    }
  }
  if (cancelled || job.obsolete()) return Outcome::failure(kCancelled);
  return finished(builder, rate);
}

// Every other format, packet by packet.
Outcome general_road(const Job& job) {
  using audio::DecodeError;
  using audio::DecodeErrorKind;
  using audio::DecodeStage;
  audio::GeneralDecoderOptions options;
  options.layout = audio::ChunkLayout::Interleaved;
  options.cancelled = [&] { return job.obsolete(); };
  std::optional<audio::GeneralDecoder> decoder;
  try {
    decoder.emplace(job.path, options);
  } catch (const DecodeError& e) {
    switch (e.stage()) {
      case DecodeStage::Open: return Outcome::failure(fmt::format("could not open: {}", e.what()));
      case DecodeStage::Probe: return Outcome::failure(fmt::format("unrecognized format: {}", e.what()));
      case DecodeStage::Track: return Outcome::failure(e.what());
      default: return Outcome::failure(fmt::format("unsupported codec: {}", e.what()));
    }
  }
  const audio::StreamInfo info = decoder->info();
  if (job.obsolete()) return Outcome::failure(kCancelled);

  std::optional<PeakBuilder> builder;
  audio::DecodedChunk chunk;
  for (;;) {
    audio::DecodeStep step;
    try {
      step = decoder->next(chunk);
    } catch (const DecodeError& e) {
      if (e.kind() == DecodeErrorKind::EndOfStream) break;
      if (e.kind() == DecodeErrorKind::DamagedData && builder) break;  // shown up to the damage
      if (e.stage() == DecodeStage::Read && e.kind() != DecodeErrorKind::DamagedData)
        return Outcome::failure(fmt::format("read error: {}", e.what()));
      return Outcome::failure(fmt::format("damaged audio: {}", e.what()));
    }
    if (step == audio::DecodeStep::Cancelled) return Outcome::failure(kCancelled);
    if (step == audio::DecodeStep::EndOfStream) break;
    if (!builder) {
      builder.emplace(std::max<std::uint16_t>(chunk.channels, 1), info.total_frames);
      builder->set_trim(job.trim, info.sample_rate);
    }
    builder->push(chunk.interleaved());
    if (job.obsolete()) return Outcome::failure(kCancelled);
  }
  return finished(builder, info.sample_rate);
}

bool codec_serves(const std::string& path) {
  try {
    audio::codec_for_path(path);
    return true;
  } catch (const audio::AudioError&) {
    return false;
  }
}

Outcome decode_peaks(const Job& job) {
  if (codec_serves(job.path)) {
    std::string codec_error;
    if (auto outcome = codec_road(job, codec_error)) return std::move(*outcome);
    if (job.obsolete()) return Outcome::failure(kCancelled);
    // A file the codec refuses may still be audio the general decoder reads
    // (a mislabelled extension); when neither can, the codec's text stands.
    Outcome general = general_road(job);
    if (general.ok() || general.error() == kCancelled) return general;
    return Outcome::failure(fmt::format("could not decode: {}", codec_error));
  }
  return general_road(job);
}

}  // namespace

FileOutcome<Waveform> waveform_task(const std::string& path, std::optional<TrimRequest> trim,
                                    std::uint64_t generation,
                                    const std::atomic<std::uint64_t>& counter) {
  const bool unsupported_trim = trim && !trim_supported(path);
  if (unsupported_trim) trim.reset();
  Job job{path, trim, generation, counter};
  // A fault inside the work becomes the file's error; the outcome of the
  // work itself comes back wrapped.
  auto wrapped = audio::run_isolated(path, [&] { return decode_peaks(job); });
  if (!wrapped.ok()) return Outcome::failure(wrapped.error());
  Outcome result = std::move(wrapped.value());
  if (result.ok() && unsupported_trim) {
    Waveform& w = result.value();
    w.trim = WaveformTrim{{}, w.seconds, false};
  }
  return result;
}

}  // namespace orvane::playback
