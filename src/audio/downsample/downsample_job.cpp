/*
 * Converts a record's files one after another, each into its own temporary file, and returns pairs
 * of original and staged path for the caller to act on. The first failure ends the job and
 * discards the pairs gathered so far. The shared results are touched once, after the last file has
 * succeeded.
 */
#include "audio/downsample/downsample_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "core/log.h"
#include "audio/downsample/downsample_file.h"
#include "audio/safe_write.h"
#include "audio/split/split_sets.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

FileOutcome<StagedConversion> downsample_job(const DownsampleJob& job, std::uint64_t key,
                                             std::atomic<std::uint64_t>& started, std::uint64_t total,
                                             const core::AppHandle& app, DownsampleResults& results) {
  const fs::path path(job.path);
  report_job_start(app, started, total, "Downsampling", job.path);
  if (!file_attributes_readable(job.path))
    return FileOutcome<StagedConversion>::failure(fmt::format("{}: file not found", utf8_lossy(job.path)));

  std::vector<fs::path> files;
  if (auto set = find_split_partners(path)) files = std::move(*set);
  else files.push_back(path);
  const char* set_suffix = files.size() >= 2 ? " (split set left as it was)" : "";

  StagedConversion done{key, {}};
  std::pair<std::uint32_t, std::uint64_t> first_result{0, 0};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& file = files[i];
    const std::string shown = utf8_lossy(file.native());
    fs::path staging;
    // staging is assigned only after downsample_file returns; if it throws, the path is still held
    // by the StagedRemoval guard and staging stays empty.
    auto outcome = run_isolated(shown, [&] {
      StagedRemoval staged(create_temp_file_for(file));
      auto result = downsample_file(file, staged.path(), job.rate);
      staging = staged.keep();
      return result;
    });
    if (!outcome.ok()) {
      // Holds the earlier files only, since a pair is added after its conversion succeeds: a
      // failure on the third file removes two staged files.
      remove_staged(done.files);
      return FileOutcome<StagedConversion>::failure(fmt::format("{}: {}{}", shown, outcome.error(), set_suffix));
    }
    const auto& r = outcome.value();
    core::log::info("orvan_lib::database", "Downsampled {}: {} → {} Hz", shown, r.old_rate, r.new_rate);
    done.files.push_back({file, staging});
    if (i == 0) first_result = {r.new_rate, r.frames};
  }
  {
    // Jobs of one stage share this map, hence the lock. A failed record has already returned, so
    // it leaves no entry.
    std::lock_guard lock(results.mutex);
    results.entries[key] = first_result;
  }
  return FileOutcome<StagedConversion>::success(std::move(done));
}

}  // namespace orvane::audio
