/*
 * Decodes one audio file and derives its checksum, levels, dual-mono verdict and fingerprint in a
 * single pass. fingerprint_file wraps analyse_path, which picks a decoding route and streams the
 * samples into an AudioAnalysis; that class is called in the order start, feed or feed_planar,
 * finish. Its State owns the consumers, and State::consume passes each run of samples to them.
 * Once enough frames have been fed, a helper thread takes over the consuming, and finish waits for
 * it before collecting the results.
 */
#include "analysis/file_analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "store/path_key.h"
#include "analysis/sample_handoff.h"
#include "analysis/scratch_floats.h"
#include "analysis/sinc_resampler.h"
#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/ffmpeg/general_decoder.h"
#include "audio/file_isolation.h"
#include "audio/split/split_sets.h"
#include "core/log.h"

namespace orvane::analysis {

using audio::AudioError;

namespace {
constexpr const char* kLogTarget = "orvan_lib::audio::content";
}

std::uint8_t dual_mono_code(const audio::DualMonoStats* stats) {
  // The order of these tests decides. An early stop settles the matter before any measured value
  // is looked at, and a tiny maximum difference wins over `inverted`. Only then does the residual
  // count: -60 dB is dual mono, -40 dB is not.
  if (!stats || stats->frames == 0) return kNoVerdict;
  if (stats->bit_identical || stats->one_side_silent) return kDualMono;
  if (stats->stopped_early) return kChannelsDiffer;
  if (stats->max_abs_diff <= 0.0001) return kDualMono;
  if (stats->inverted) return kChannelsDiffer;
  return stats->worst_residual_db <= -50.0 ? kDualMono : kChannelsDiffer;
}

struct AudioAnalysis::State {
  std::uint32_t rate = 0;
  SincResampler resampler;
  FingerprintBuilder fingerprint;
  AudioHasher hasher;
  LevelsAnalyser levels;
  std::optional<audio::DualMonoAnalyzer> dual_mono;
  ScratchFloats mono, resampled;
  // Counts samples after resampling, not the mono input; finish takes zero as a file without
  // audio.
  std::uint64_t mono_samples = 0;
  // The decoding side: frames taken so far, the interleaving buffer of
  // planar runs, and the helper thread once the file proved long. Declared
  // last, so the helper stops before the consumers it feeds are destroyed.
  std::uint64_t frames_fed = 0;
  // Raised to the maximum by count after the first attempt, so the hand-off is tried once.
  std::uint64_t hand_off_after = 0;
  ScratchFloats interleaved;
  std::unique_ptr<SampleHandoff> handoff;

  // A rate of 0 is replaced by 1 for the resampler alone; the hasher and the levels receive the
  // rate as given.
  State(std::uint32_t r, const FingerprintConfig& c, std::uint64_t after)
      : rate(r), resampler(r == 0 ? 1 : r, c.sample_rate), fingerprint(c), levels(r), hand_off_after(after) {}

  void take_resampled() {
    if (resampled.empty()) return;
    mono_samples += resampled.size();
    fingerprint.push(resampled);
    resampled.clear();
  }

  // Every consumer, on the thread that runs them.
  void consume(std::size_t c, std::span<const float> interleaved) {
    // A trailing incomplete frame is left out of the mix and the dual-mono check: 7 floats in 2
    // channels make 3 frames, or 6 samples.
    const std::size_t frames = interleaved.size() / c;
    hasher.feed(rate, static_cast<std::uint32_t>(c), interleaved);
    levels.feed(c, interleaved);
    if (c >= 2) {
      // Created at the first run with two or more channels, so a mono file never has one and
      // finish reports no verdict.
      if (!dual_mono) dual_mono.emplace(c, rate);
      if (!dual_mono->stopped_early()) dual_mono->feed_interleaved(interleaved.first(frames * c));
    }
    if (c == 1) {
      // -0.0 + x is x itself, and x / 1 too: one channel is its own mix.
      resampler.push(interleaved, resampled);
    } else {
      mono.resize(frames);
      const float* x = interleaved.data();
      const float divisor = static_cast<float>(c);
      if (c == 2) {
        // -0.0 + a is a: the same sums in a loop that vectorises.
        for (std::size_t f = 0; f < frames; ++f) mono[f] = (x[2 * f] + x[2 * f + 1]) / 2.0f;
      } else {
        for (std::size_t f = 0; f < frames; ++f) {
          // Starting from -0.0 keeps a frame of negative zeros negative; starting from 0.0 would
          // turn it into positive zero.
          float sum = -0.0f;
          for (std::size_t k = 0; k < c; ++k) sum += x[f * c + k];
          mono[f] = sum / divisor;
        }
      }
      resampler.push(mono, resampled);
    }
    take_resampled();
  }

  // Counts frames consumed here; past the limit later frames go to a helper.
  void count(std::size_t frames) {
    frames_fed += frames;
    // Checked after the run was consumed here, so the helper starts with the next run and the
    // samples stay in order.
    if (frames_fed < hand_off_after) return;
    hand_off_after = std::numeric_limits<std::uint64_t>::max();
    try {
      handoff = std::make_unique<SampleHandoff>([this](std::size_t c, std::span<const float> x) { consume(c, x); });
    } catch (const std::system_error& e) {
      // Without the thread `handoff` stays null, and feeding goes on consuming on the caller's
      // thread.
      core::log::warn(kLogTarget, "Analysing on the decoding thread: no helper thread ({})", e.what());
    }
  }
};

AudioAnalysis::AudioAnalysis(const FingerprintConfig& config) : config_(config) {}
AudioAnalysis::~AudioAnalysis() = default;

// Takes effect at the next start; with no value the limit follows from the sample rate.
void AudioAnalysis::hand_off_after(std::optional<std::uint64_t> frames) { hand_off_after_ = frames; }

void AudioAnalysis::start(std::uint32_t sample_rate) {
  const std::uint64_t after =
      hand_off_after_ ? *hand_off_after_ : std::uint64_t{sample_rate} * kHandOffSeconds;
  s_.reset();  // a helper still running stops first
  s_ = std::make_unique<State>(sample_rate, config_, after);
}

void AudioAnalysis::feed(std::size_t channels, std::span<const float> interleaved) {
  if (!s_) throw std::logic_error("audio analysis fed before its start");
  State& s = *s_;
  const std::size_t c = std::max<std::size_t>(1, channels);
  // From the hand-off on, this thread must leave the consumers alone until finish has drained the
  // helper.
  if (s.handoff) return s.handoff->push(c, interleaved);
  s.consume(c, interleaved);
  s.count(interleaved.size() / c);
}

void AudioAnalysis::feed_planar(const float* const* planes, std::size_t channels, std::size_t frames) {
  if (!s_) throw std::logic_error("audio analysis fed before its start");
  State& s = *s_;
  if (channels == 0 || frames == 0) return;
  if (s.handoff) return s.handoff->push_planar(planes, channels, frames);
  if (channels == 1) {
    // A single plane is already in interleaved order, so it needs no copy.
    s.consume(1, std::span<const float>(planes[0], frames));
  } else {
    s.interleaved.resize(frames * channels);
    for (std::size_t k = 0; k < channels; ++k) {
      const float* src = planes[k];
      // Sample f of channel k goes to f * channels + k: in stereo, frame 1 of the right channel
      // lands at index 3.
      for (std::size_t f = 0; f < frames; ++f) s.interleaved[f * channels + k] = src[f];
    }
    s.consume(channels, s.interleaved);
  }
  s.count(frames);
}

FileAudio AudioAnalysis::finish() {
  if (!s_) throw AudioError("no audio could be decoded");
  State& s = *s_;
  if (s.handoff) {
    // Waits for queued samples and ends the helper before this thread touches the consumers again.
    s.handoff->drain();
    s.handoff.reset();
  }
  // Flushes what the resampler still holds. It has to come before the zero test below, since a
  // very short file may produce its first samples here.
  s.resampler.finish(s.resampled);
  s.take_resampled();
  if (s.mono_samples == 0) throw AudioError("no audio could be decoded");
  FileAudio out;
  if (s.dual_mono) {
    const auto stats = audio::dual_mono_stats(std::move(*s.dual_mono));
    out.dual_mono = dual_mono_code(&stats);
  } else {
    out.dual_mono = kNoVerdict;
  }
  out.audio_hash = s.hasher.digest();
  out.summary = std::move(s.levels).summarise();
  out.fingerprint = std::move(s.fingerprint).finish();
  // Ends this analysis: another feed or finish throws until start is called again.
  s_.reset();
  return out;
}

FileAudio analyse_audio(std::uint32_t sample_rate, const std::vector<std::vector<float>>& channels,
                        const FingerprintConfig& config) {
  constexpr std::size_t kBlock = 65'536;
  const std::size_t n = channels.size();
  std::size_t frames = 0;
  if (n > 0) {
    frames = channels.front().size();
    // Channels of unequal length are cut to the shortest. With 100,000 and 99,000 samples, 99,000
    // frames are fed, in blocks of 65,536 and 33,464.
    for (const auto& ch : channels) frames = std::min(frames, ch.size());
  }
  AudioAnalysis analysis(config);
  analysis.start(sample_rate);
  std::vector<const float*> planes(n);
  for (std::size_t at = 0; at < frames; at += kBlock) {
    const std::size_t len = std::min(kBlock, frames - at);
    for (std::size_t c = 0; c < n; ++c) planes[c] = channels[c].data() + at;
    analysis.feed_planar(planes.data(), n, len);
  }
  return analysis.finish();
}

namespace {

// The formats with a codec of our own, read a run at a time.
bool streamed_codec_path(const fs::path& path) {
  const std::string ext = audio::lower_extension(path);
  return ext == "wav" || ext == "aif" || ext == "aiff" || ext == "flac" || ext == "wv";
}

// WAV, AIFF, FLAC and WavPack a run at a time. False when the codec could
// not start on the file (a format it does not read), with its error kept.
bool analyse_codec_runs(const std::string& path, const std::atomic<bool>& cancel, AudioAnalysis& analysis,
                        std::string& error) {
  bool started = false;
  std::size_t channels = 0;
  try {
    audio::decode_file_runs(
        path,
        [&](std::size_t c, std::uint32_t rate, std::optional<std::uint64_t>) {
          // Set once the codec has recognised the file. An error before this lets the caller try
          // another decoder; a later one is a final decoding failure.
          started = true;
          channels = c;
          analysis.start(rate);
        },
        [&](const float* const* planes, std::size_t frames) { analysis.feed_planar(planes, channels, frames); },
        [&] { return cancel.load(std::memory_order_relaxed); });
  } catch (const AudioError& e) {
    if (!started) {
      error = e.what();
      return false;
    }
    throw AudioError(fmt::format("could not decode: {}", e.what()));
  }
  // The decoder may return normally after being told to stop, and its partial audio must not pass
  // for a whole file.
  if (cancel.load()) throw AudioError("cancelled");
  return true;
}

// Every other format, packet by packet through the general decoder.
void analyse_general(const std::string& path, const std::atomic<bool>& cancel, AudioAnalysis& analysis) {
  using audio::DecodeError;
  using audio::DecodeErrorKind;
  using audio::DecodeStage;
  auto text = [](const DecodeError& e) -> std::string {
    switch (e.stage()) {
      case DecodeStage::Open: return fmt::format("could not open: {}", e.what());
      case DecodeStage::Probe: return fmt::format("unrecognized format: {}", e.what());
      case DecodeStage::Track: return e.what();
      case DecodeStage::Codec: return fmt::format("unsupported codec: {}", e.what());
      case DecodeStage::Read: return fmt::format("read error: {}", e.what());
      case DecodeStage::Decode:
        if (e.kind() == DecodeErrorKind::DamagedData) return fmt::format("damaged audio: {}", e.what());
        return fmt::format("decoder error: {}", e.what());
    }
    return e.what();
  };
  audio::GeneralDecoderOptions options;
  options.layout = audio::ChunkLayout::Interleaved;
  options.cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
  try {
    audio::GeneralDecoder decoder(path, options);
    // Replaces any state an earlier attempt left in `analysis`, so a retry after the codec begins
    // afresh.
    analysis.start(decoder.info().sample_rate);
    audio::DecodedChunk chunk;
    for (;;) {
      const auto step = decoder.next(chunk);
      if (step == audio::DecodeStep::EndOfStream) break;
      if (step == audio::DecodeStep::Cancelled) throw AudioError("cancelled");
      analysis.feed(chunk.channels, chunk.interleaved());
    }
  } catch (const DecodeError& e) {
    // A stream that breaks off while being read counts as finished, and what was decoded is kept.
    // The comparison relies on the stages being declared in processing order; running out of data
    // earlier remains an error.
    if (e.kind() == DecodeErrorKind::EndOfStream && e.stage() >= DecodeStage::Read) return;
    throw AudioError(text(e));
  }
}

FileAudio analyse_path(const fs::path& path, const std::atomic<bool>& cancel, const FingerprintConfig& config) {
  // A split set is loaded as a whole and analysed as one file with several channels, without the
  // streaming routes below.
  if (auto set = audio::find_split_partners(path)) {
    auto [rate, channels] = audio::load_split_set(*set);
    return analyse_audio(rate, channels, config);
  }
  const std::string text = path.native();
  AudioAnalysis analysis(config);
  if (streamed_codec_path(path)) {
    const bool wavpack = audio::is_wavpack_path(path);
    std::string codec_error;
    if (analyse_codec_runs(text, cancel, analysis, codec_error)) return analysis.finish();
    // A file the codec does not read (compressed WAV, say) is tried on the
    // general decoder; when that fails as well the codec's reason stands.
    if (wavpack) throw AudioError(fmt::format("could not decode: {}", codec_error));
    try {
      analyse_general(text, cancel, analysis);
    } catch (const AudioError& e) {
      // A cancel passes through unchanged; replacing it with the codec's reason would make it look
      // like a damaged file.
      if (std::string_view(e.what()) == "cancelled") throw;
      throw AudioError(fmt::format("could not decode: {}", codec_error));
    }
    return analysis.finish();
  }
  analyse_general(text, cancel, analysis);
  return analysis.finish();
}

}  // namespace

FileAudioOutcome fingerprint_file(const fs::path& path, const std::atomic<bool>& cancel,
                                  const FingerprintConfig& config) {
  // Failures come back as a value with their text, a cancel included, which the content scan
  // recognises by that text.
  auto outcome = audio::run_isolated(store::display_text(path), [&] { return analyse_path(path, cancel, config); });
  if (!outcome.ok()) return AnalysisFailed{outcome.error()};
  return std::move(outcome.value());
}

}  // namespace orvane::analysis
