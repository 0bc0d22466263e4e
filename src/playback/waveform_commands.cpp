/*
 * Answers get_waveform. A request first takes a new generation number, then stamps its file, and
 * only on a cache miss runs waveform_task under that number. The cache and the counter outlive the
 * request; moving the counter on is what ends an older decode.
 */
#include "playback/waveform_commands.h"

#include <chrono>

#include "core/log.h"
#include "playback/waveform_generation.h"
#include "playback/waveform_json.h"
#include "playback/waveform_task.h"

namespace orvane::playback {

namespace {
constexpr const char* kLogTarget = "orvan_lib::audio::waveform";

// Built on the first call, which C++ makes thread-safe, then shared by the get_waveform calls of
// the process.
WaveformCache& process_cache() {
  static WaveformCache cache;
  return cache;
}
}  // namespace

audio::FileOutcome<Waveform> answer_waveform(const WaveformRequest& request, WaveformCache& cache,
                                             std::atomic<std::uint64_t>& generation) {
  using Outcome = audio::FileOutcome<Waveform>;
  // fetch_add gives the value before the addition: with the counter at 4, this request and the
  // counter both become 5. It comes before the stamp and the lookup, so even a request answered
  // offline or from the cache ends older decodes.
  const std::uint64_t mine = generation.fetch_add(1) + 1;
  auto stamp = stamp_file(request.path);
  if (!stamp) return Outcome::failure("offline");
  WaveformKey key{request.path, *stamp, request.trim};
  if (auto hit = cache.find(key)) {
    // The hit is a copy, so the time kept in the cache entry is untouched.
    hit->read_ms = 0;
    return Outcome::success(std::move(*hit));
  }
  const auto started = std::chrono::steady_clock::now();
  Outcome outcome = waveform_task(request.path, request.trim, mine, generation);
  // Failures, cancellation among them, leave here and are not cached.
  if (!outcome.ok()) return outcome;
  Waveform& w = outcome.value();
  w.read_ms = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count());
  core::log::info(kLogTarget, "Waveform: {} ms for {} ({:.1f} s, {} ch, {} Hz)", w.read_ms, request.path,
            w.seconds, w.channels, w.sample_rate);
  // A file that changed while it was read is answered but not kept: its
  // entry would stand for neither the old nor the new file.
  if (stamp_file(request.path) == stamp) cache.insert(std::move(key), std::make_shared<const Waveform>(w));
  return outcome;
}

void register_waveform_commands(core::CommandTable& table) {
  table.add_raw_json("get_waveform", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    WaveformRequest request;
    request.path = args.path("path");
    request.trim = args.opt_typed<TrimRequest>(
        "trim", [&](const nlohmann::json& v) { return parse_trim_request(v, args.repeated_members("trim")); });
    auto outcome = answer_waveform(request, process_cache(), WAVEFORM_GENERATION);
    if (!outcome.ok()) throw core::CommandError(outcome.error());
    return waveform_json(outcome.value());
  });
}

}  // namespace orvane::playback
