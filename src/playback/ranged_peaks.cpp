/*
 * Splits a long file into ranges on bin boundaries, reads them in parallel and joins the bins in
 * file order. ranged_peaks first rules out unsuitable files, then has read_range read each range,
 * the first on the calling thread and the others on helpers. The workers share the give_up flag
 * and the results, each writing its own slot. One failed or obsolete range stops the rest, and the
 * answer is then none, not a partial outline.
 */
#include "playback/ranged_peaks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/frame_reader.h"
#include "audio/trim/silence_tracker.h"

namespace orvane::playback {

namespace {

using SoundRun = PeakBuilder::SoundRun;

constexpr std::size_t kReadFrames = 1 << 14;

// What one range's reader made of its frames.
struct RangeResult {
  std::optional<PeakBuilder> builder;
  std::vector<SoundRun> runs;
  bool ok = false;
};

// The sound/silence verdict of every frame, as runs: a frame is sound when
// one of its samples' magnitude is above the threshold.
void add_runs(std::vector<SoundRun>& runs, const float* const* channels, std::size_t channel_count,
              std::size_t frames, double threshold) {
  for (std::size_t f = 0; f < frames; ++f) {
    bool sound = false;
    for (std::size_t c = 0; c < channel_count && !sound; ++c) sound = std::fabs(channels[c][f]) > threshold;
    if (!runs.empty() && runs.back().sound == sound)
      ++runs.back().frames;
    else
      runs.push_back({sound, 1});
  }
}

// Reads frames [first, last) (and, for the final range, makes sure nothing
// follows) into a builder of `frames_per_bin`-sized bins.
RangeResult read_range(audio::FrameReader& reader, std::uint64_t first, std::uint64_t last, bool final_range,
                       std::size_t channels, std::uint64_t total, const std::optional<TrimRequest>& trim,
                       std::uint32_t rate, bool own_trim, const std::function<bool()>& stop) {
  RangeResult r;
  // Sized by the whole file's length, not the range's, so that the builders have equal bins and
  // append can join them.
  r.builder.emplace(channels, total);
  // The silence tracker needs the frames in order from the start, so only the first range feeds
  // one directly. Later ranges record runs, which append replays into it.
  if (own_trim) r.builder->set_trim(trim, rate);
  const double threshold = trim ? audio::amplitude_threshold(trim->threshold_db) : 0.0;
  std::vector<std::vector<float>> planar(channels, std::vector<float>(kReadFrames));
  std::vector<float*> places(channels);
  for (std::size_t c = 0; c < channels; ++c) places[c] = planar[c].data();
  if (first > 0) reader.seek(first);
  std::uint64_t at = first;
  while (at < last) {
    if (stop()) return r;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kReadFrames, last - at));
    const std::size_t got = reader.read(places.data(), want);
    if (got == 0) return r;  // shorter than announced
    r.builder->push_planar(places.data(), got);
    if (trim && !own_trim) add_runs(r.runs, places.data(), channels, got, threshold);
    at += got;
  }
  // Longer than announced: the bins would not be the single pass's.
  if (final_range && reader.read(places.data(), 1) != 0) return r;
  // Reached only when the frame count matched; the earlier returns leave ok false, which discards
  // the whole attempt.
  r.ok = true;
  return r;
}

}  // namespace

std::optional<PeakBuilder> ranged_peaks(const std::string& path, const std::optional<TrimRequest>& trim,
                                        const std::function<bool()>& obsolete, bool& cancelled,
                                        std::uint32_t& sample_rate, RangedPeaksOptions options) {
  cancelled = false;
  // A small file is read in one pass before a second reader would start.
  std::error_code size_error;
  const auto bytes = std::filesystem::file_size(path, size_error);
  if (size_error || bytes < options.min_bytes) return std::nullopt;
  std::unique_ptr<audio::FrameReader> first_reader;
  try {
    if (options.compressed_only) {
      const std::string_view codec = audio::codec_for_path(path)->name();
      if (codec != "FLAC" && codec != "WAVPACK") return std::nullopt;
    }
    first_reader = audio::open_frame_reader(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto announced = first_reader->total_frames();
  const std::size_t channels = first_reader->channels();
  const std::uint32_t rate = first_reader->sample_rate();
  if (!announced || *announced < std::max<std::uint64_t>(options.min_frames, 1) || channels == 0 || rate == 0)
    return std::nullopt;
  const std::uint64_t total = *announced;
  const std::uint64_t per_bin = frames_per_bin_for(total);
  const std::uint64_t bins = total / per_bin + (total % per_bin != 0);
  std::size_t count = options.ranges ? options.ranges : std::max(1u, std::thread::hardware_concurrency());
  // Leaves at least one bin per range, so none is empty.
  count = std::size_t(std::min<std::uint64_t>(count, bins));
  if (count < 2) return std::nullopt;

  std::vector<std::uint64_t> bounds(count + 1);
  // For 5000000 frames a bin holds 2442 and there are 2048 bins; four ranges then start at 0,
  // 1250304, 2500608 and 3750912. The last product, 5001216, is cut to the total, since the final
  // bin is short.
  for (std::size_t k = 0; k <= count; ++k) bounds[k] = std::min(total, bins * k / count * per_bin);
  bounds[count] = total;

  std::atomic<bool> give_up{false};
  // Runs on every worker, so obsolete must bear calls from several threads at once. Relaxed order
  // is enough here: a late view of the flag only costs another read.
  auto stop = [&] {
    if (give_up.load(std::memory_order_relaxed)) return true;
    if (!obsolete()) return false;
    give_up.store(true);
    return true;
  };
  std::vector<RangeResult> results(count);
  auto work = [&](std::size_t k, std::unique_ptr<audio::FrameReader> reader) {
    try {
      if (!reader) reader = audio::open_frame_reader(path);
      // Each helper opens the path anew and might find another file, whose frames must not be
      // joined to the first reader's.
      if (reader->channels() != channels || reader->sample_rate() != rate || reader->total_frames() != announced)
        throw audio::AudioError("the file changed while it was read");
      results[k] = read_range(*reader, bounds[k], bounds[k + 1], k + 1 == count, channels, total, trim, rate,
                              k == 0, stop);
    } catch (...) {
      // Whatever failed, the single pass reads the file again and reports it.
      results[k].ok = false;
    }
    if (!results[k].ok) give_up.store(true);
  };
  {
    // The jthreads join at the end of this block, so the results are complete before they are
    // looked at.
    std::vector<std::jthread> helpers;
    helpers.reserve(count - 1);
    for (std::size_t k = 1; k < count; ++k) helpers.emplace_back(work, k, nullptr);
    work(0, std::move(first_reader));
  }
  if (give_up.load()) {
    // The flag alone does not tell a failure from a cancelled request, so obsolete is asked again.
    cancelled = obsolete();
    return std::nullopt;
  }
  PeakBuilder whole = std::move(*results[0].builder);
  // Ascending order matters: each append continues where the frames so far end, and only the last
  // range may leave a short bin open.
  for (std::size_t k = 1; k < count; ++k) whole.append(std::move(*results[k].builder), results[k].runs);
  sample_rate = rate;
  return whole;
}

}  // namespace orvane::playback
