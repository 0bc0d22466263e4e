/*
 * Turns one record's multi-mono audio into mono in one of two ways. If the file belongs to a split
 * set, the set is checked and the other files are disposed of, with no audio rewritten; otherwise
 * a one-channel version is made by a routine chosen by extension. Both ways run inside
 * run_isolated, and their errors become a failure result that names the path. The split-set check
 * has to come before the disposal, since deleted partners can't be brought back.
 */
#include "processing/strip_job.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/conversion_job.h"
#include "audio/file_isolation.h"
#include "audio/io/mapped_file.h"
#include "audio/multimono/split_set_analysis.h"
#include "audio/multimono/strip_codec.h"
#include "audio/multimono/strip_mono.h"
#include "audio/safe_write.h"
#include "audio/split/split_sets.h"
#include "audio/text_util.h"
#include "platform/trash.h"

namespace orvane::processing {

namespace fs = std::filesystem;

namespace {

// The set's files are all decoded (side by side, a run at a time) and measured
// against the first before any partner is disposed of: a damaged or
// different file leaves the set as it was.
void check_split_set(const std::vector<fs::path>& files) {
  const audio::DualMonoStats stats = audio::analyze_split_set(files);
  if (auto refusal = audio::strip_refusal(stats)) throw audio::AudioError(*refusal);
  // The first file is the one that stays, so the analysis must pick index 0; another index would
  // mean keeping the wrong file.
  if (stats.keep_channel != 0)
    throw audio::AudioError("The first file of the split set is silent; refusing to strip (set left as it was)");
}

// Disposes of the partners in set order; a failure part-way names what was
// already disposed of.
void dispose_partners(const std::vector<fs::path>& partners, const FileDisposal& disposal) {
  // Filled after each success. If the third of three partners can't be deleted, the error names it
  // and lists the first two, which stay deleted.
  std::vector<std::string> done;
  auto fail = [&](std::string text) {
    if (!done.empty()) {
      std::string list;
      for (const auto& d : done) list += (list.empty() ? "" : ", ") + d;
      text += fmt::format("; already disposed of: {}", list);
    }
    throw audio::AudioError(text);
  };
  switch (disposal.kind) {
    case FileDisposal::Kind::Keep: return;
    case FileDisposal::Kind::Trash:
      // The Trash takes the whole list in one call, so there is no file-by-file progress to add to
      // the error.
      if (auto err = platform::move_to_trash(partners))
        throw audio::AudioError(fmt::format("couldn't move the partner files to the Trash ({})", *err));
      return;
    case FileDisposal::Kind::Delete:
      for (const auto& p : partners) {
        if (::unlink(p.c_str()) != 0) fail(fmt::format("couldn't delete {} ({})", p.string(), audio::system_error_text(errno)));
        done.push_back(p.string());
      }
      return;
    case FileDisposal::Kind::Archive:
      for (const auto& p : partners) {
        // The target path is derived from the partner's own path under the archive folder; the
        // first failed move ends the loop.
        if (auto err = processing::move_file(p, processing::mirror_path_under(disposal.folder, p)))
          fail(fmt::format("couldn't archive {} ({})", p.string(), *err));
        done.push_back(p.string());
      }
      return;
  }
}

audio::StagedPair strip_container_file(const std::string& path, bool wav) {
  // The mapping has to stay open while the strip routine reads its bytes.
  audio::MappedFile map(path);
  audio::Bytes out = wav ? audio::strip_wav_to_mono(map.bytes()) : audio::strip_aiff_to_mono(map.bytes());
  audio::StagedOutput staged(path);
  staged.write(out);
  // Hands back the original path with the staged one, so the caller can put the new file in place.
  return {path, staged.keep()};
}

}  // namespace

audio::ConversionResult strip_dual_mono_job(StripJobContext& ctx, const audio::DualMono& record) {
  const std::string& path = record.path;
  audio::report_job_start(ctx.app, ctx.progress, ctx.total, "Stripping Multi-Mono", path);
  core::log::debug("orvan_lib::database", "Processing file: {} (ID: {})", path, record.id);
  // Tested before the split-set search, so a missing file gets a plain message of its own.
  if (!audio::file_attributes_readable(path)) return audio::ConversionResult::failure(record.id, fmt::format("{}: file not found", path));

  if (auto set = audio::find_split_partners(path)) {
    // Leaves out the set's first file, which keeps it out of reach of the disposal.
    const std::vector<fs::path> partners(set->begin() + 1, set->end());
    auto outcome = audio::run_isolated(path, [&] {
      // The record's own file is the one kept: a record standing for a later
      // file of its set would have that very file disposed of.
      if (set->front() != fs::path(path))
        throw audio::AudioError("not the first file of its split set; refusing to strip (set left as it was)");
      // Throws on a refusal, so the disposal on the next line isn't reached.
      check_split_set(*set);
      dispose_partners(partners, ctx.disposal);
    });
    if (!outcome.ok()) return audio::ConversionResult::failure(record.id, fmt::format("{}: {}", path, outcome.error()));
    // The empty list says that no staged file waits to replace the original.
    return audio::ConversionResult::success(record.id, {});
  }

  const std::string ext = audio::lower_extension(path);
  auto outcome = audio::run_isolated(path, [&] {
    if (ext == "wav") return strip_container_file(path, true);
    if (ext == "aif" || ext == "aiff") return strip_container_file(path, false);
    // Extensions other than wav, aif and aiff go to the codec routine.
    return audio::strip_codec_file(path);
  });
  if (!outcome.ok()) return audio::ConversionResult::failure(record.id, fmt::format("{}: {}", path, outcome.error()));
  return audio::ConversionResult::success(record.id, {outcome.value()});
}

}  // namespace orvane::processing
