/*
 * Passes each decoded run straight to an analyser that is created when the decoder reports its
 * format, so no run is kept after its callback returns.
 */
#include "audio/multimono/dual_mono_file.h"

#include <span>
#include <vector>

#include "audio/codecs/streamed_decode.h"

namespace orvane::audio {

std::optional<FileDualMono> analyze_file_runs(const std::string& path, bool stop_when_decided) {
  std::optional<DualMonoAnalyzer> analyzer;
  std::size_t count = 0;
  std::vector<std::span<const float>> spans;
  decode_file_runs(
      path,
      [&](std::size_t channels, std::uint32_t rate, std::optional<std::uint64_t>) {
        // A further format callback starts a new analyser, dropping the sums gathered before it.
        analyzer.emplace(channels, rate);
        count = channels;
      },
      [&](const float* const* channels, std::size_t frames) {
        spans.clear();
        for (std::size_t c = 0; c < count; ++c) spans.emplace_back(channels[c], frames);
        // The spans only view the decoder's buffers, so they are rebuilt for every run.
        if (!spans.empty()) analyzer->feed_planar(spans);
      },
      [&] { return stop_when_decided && analyzer && analyzer->stopped_early(); });
  if (!analyzer) return std::nullopt;
  return FileDualMono{dual_mono_stats(std::move(*analyzer)), count};
}

}  // namespace orvane::audio
