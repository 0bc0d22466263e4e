// Everything the searches learn from a file's sound, from one decode: the
// fingerprint of its 5512 Hz mono mix, the audio checksum, the level outline
// and band summary, and the dual-mono verdict. WAV, AIFF, FLAC and WavPack
// stream through their own decoders a run at a time, other formats through
// the general decoder packet by packet, split multi-mono sets are decoded
// whole as one sound; every consumer is fed from the same samples, so memory
// stays bounded however long the file or however many its channels.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "analysis/audio_hash.h"
#include "analysis/fingerprint.h"
#include "analysis/level_outline.h"
#include "audio/multimono/dual_mono_analyzer.h"

namespace orvane::analysis {

namespace fs = std::filesystem;

// Dual-mono verdicts as stored.
enum : std::uint8_t { kChannelsDiffer = 0, kDualMono = 1, kNoVerdict = 2 };

// The verdict on a dual-mono analyser's statistics; no analyser (fewer than
// two channels) gives no verdict.
std::uint8_t dual_mono_code(const audio::DualMonoStats* stats);

struct FileAudio {
  AudioFingerprint fingerprint;
  AudioSummary summary;
  AudioHash audio_hash;
  std::uint8_t dual_mono = kNoVerdict;
};

// Seconds of a file analysed on its decoding thread; the rest of a longer
// file is analysed on a helper thread while the decode goes on.
inline constexpr std::uint64_t kHandOffSeconds = 10;

// The consumers of one decode. start() (again) begins the file's audio
// afresh; feed() takes interleaved frames of `channels` samples,
// feed_planar() one pointer per channel. Results do not depend on how the
// frames are cut into feeds nor on which thread consumes them.
class AudioAnalysis {
 public:
  explicit AudioAnalysis(const FingerprintConfig& config = {});
  ~AudioAnalysis();

  // Frames consumed on the feeding thread before the helper takes over, for
  // files started after this call; none (the default) means kHandOffSeconds
  // of the file's rate.
  void hand_off_after(std::optional<std::uint64_t> frames);
  void start(std::uint32_t sample_rate);
  void feed(std::size_t channels, std::span<const float> interleaved);
  void feed_planar(const float* const* planes, std::size_t channels, std::size_t frames);
  // Throws AudioError "no audio could be decoded" when no sample came.
  FileAudio finish();

 private:
  struct State;
  FingerprintConfig config_;
  std::optional<std::uint64_t> hand_off_after_;
  std::unique_ptr<State> s_;
};

// Planar channels decoded whole, walked in blocks of 65,536 frames.
FileAudio analyse_audio(std::uint32_t sample_rate, const std::vector<std::vector<float>>& channels,
                        const FingerprintConfig& config = {});

struct AnalysisCancelled {};
struct AnalysisFailed {
  std::string message;
};
using FileAudioOutcome = std::variant<AnalysisCancelled, AnalysisFailed, FileAudio>;

// One file decoded and analysed; never throws. A fault inside the decoding
// or analysis is logged and becomes the file's failure.
FileAudioOutcome fingerprint_file(const fs::path& path, const std::atomic<bool>& cancel,
                              const FingerprintConfig& config = {});

}  // namespace orvane::analysis
