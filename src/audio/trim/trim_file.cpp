/*
 * Cuts a WAV or AIFF file down to its sound regions and writes the result to a temp file, handing
 * FLAC to its own routine. trim_file picks the format by extension and maps the file. The format's
 * function then parses the chunks, has keep_sound find the regions and walks the chunks in file
 * order into a Rebuild. Chunks that hold frame positions or counts are rewritten from those same
 * regions, so they agree with the cut audio. Writing comes last and still draws on the mapped
 * bytes, so the mapping has to stay open until then.
 */
#include "audio/trim/trim_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/conversion_job.h"
#include "audio/container/pcm_formats.h"
#include "audio/container/streamed_container.h"
#include "audio/io/file_io.h"
#include "audio/io/mapped_file.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"
#include "audio/trim/flac_trim.h"
#include "audio/trim/marker_shift.h"
#include "audio/trim/sound_regions.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

// The rebuilt chunks, owning the bodies the rebuild changed.
struct Rebuild {
  std::vector<StreamChunk> chunks;

  void keep(const ChunkView& c) { chunks.push_back(StreamChunk::of(c.id, c.data)); }
  void replace(const ChunkView& c, std::vector<std::uint8_t> body) {
    chunks.push_back(StreamChunk::owning(c.id, std::move(body)));
  }
  // The header goes in front of the kept ranges: SSND passes its leading bytes, a WAV data chunk
  // passes none.
  void replace_parts(const ChunkView& c, const KeptBytes& kept, std::span<const std::uint8_t> header = {}) {
    StreamChunk sc = StreamChunk::of(c.id, header);
    sc.parts.insert(sc.parts.end(), kept.parts.begin(), kept.parts.end());
    chunks.push_back(std::move(sc));
  }
};

// The number of frames cut from the head; an empty list gives 0, which leaves a start time
// unchanged.
std::uint64_t first_start(const RegionList& regions) { return regions.empty() ? 0 : regions.front().start; }

// Counts past 4294967295 stay at that limit, where a plain cast would turn 4294967296 into 0.
std::uint32_t clamp32(std::uint64_t v) { return std::uint32_t(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); }

// The regions found are taken from the first sample chunk; a second one would
// be left uncut, so such a file is refused rather than half trimmed.
void refuse_second(const std::vector<ChunkView>& chunks, const char (&id)[5], const char* what) {
  if (count_chunks(chunks, id) > 1)
    throw AudioError(fmt::format("Files with more than one {} chunk can't be trimmed safely", what));
}

struct KeptAudio {
  RegionList regions;
  KeptBytes bytes;
  std::uint64_t frames = 0;
};

std::optional<KeptAudio> keep_sound(const PcmBlock& pcm, double threshold, double pad, bool gaps,
                                    const RegionList* given) {
  auto regions = find_sound_regions(pcm, threshold, pad, gaps, given);
  if (!regions) return std::nullopt;
  // The regions are moved in first and the bytes and frame count derived from kept.regions,
  // because the local list is empty of meaning after the move.
  KeptAudio kept{std::move(*regions), {}, 0};
  kept.bytes = kept_region_parts(pcm, pad, kept.regions);
  kept.frames = kept_frame_count(kept.regions);
  return kept;
}

std::optional<TrimStats> trim_wav(const MappedFile& map, const ContainerSource& source, const fs::path& staged_path,
                                  bool gaps, const RegionList* given, double threshold, double pad) {
  auto bytes = map.bytes();
  check_riff_wave(bytes);
  auto chunks = parse_chunks(bytes, false);
  const WavPcmFormat f = read_wav_pcm_format(chunks, 1);
  const ChunkView* data = find_chunk(chunks, "data");
  if (!data) throw AudioError("Missing data chunk");
  refuse_second(chunks, "data", "data");

  // The division drops a trailing partial frame: 1003 bytes at a block_align of 4 give 250 frames.
  PcmBlock pcm{data->data, f.layout, f.channels, f.block_align, data->data.size() / f.block_align, f.sample_rate,
               &map, source.fd};
  const auto kept = keep_sound(pcm, threshold, pad, gaps, given);
  if (!kept) return std::nullopt;

  // Cues whose every frame is cut away go, with their labels and notes.
  std::vector<ChunkBody> lists;
  // Every LIST body is gathered before any chunk is rewritten, as labels can stand before or after
  // the cue chunk and both must drop the same cues.
  for (const auto& c : chunks)
    if (id_is(c.id.data(), "LIST")) lists.push_back(c.data);
  const ChunkView* cue = find_chunk(chunks, "cue ");
  const CueSpans cues = read_cue_spans(cue ? cue->data : ChunkBody{}, lists);
  const std::set<std::uint32_t> dropped = cues_cut_away(cues, kept->regions);

  Rebuild out;
  for (const auto& c : chunks) {
    const std::uint8_t* id = c.id.data();
    if (id_is(id, "data")) {
      out.replace_parts(c, kept->bytes);
    } else if (id_is(id, "bext") && c.data.size() >= 346) {
      std::vector<std::uint8_t> b(c.data.begin(), c.data.end());
      // The 64-bit start reference moves later by the frames cut from the head: 48000 with a first
      // region at 24000 becomes 72000. It is stored low word first at 338 and 342, which is why
      // the body needs at least 346 bytes.
      const std::uint64_t ref = le64(b.data() + 338) + first_start(kept->regions);
      put_le32(b.data() + 338, std::uint32_t(ref));
      put_le32(b.data() + 342, std::uint32_t(ref >> 32));
      out.replace(c, std::move(b));
    } else if (id_is(id, "fact") && c.data.size() >= 4) {
      std::vector<std::uint8_t> b(c.data.begin(), c.data.end());
      put_le32(b.data(), clamp32(kept->frames));
      out.replace(c, std::move(b));
    } else if (id_is(id, "cue ")) {
      // Rewritten even when no cue is dropped, since a head cut moves the positions of the cues
      // that stay.
      out.replace(c, shift_wav_cue(c.data, kept->regions, dropped));
    } else if (id_is(id, "LIST")) {
      out.replace(c, shift_adtl_list(c.data, kept->regions, cues, dropped));
    } else if (id_is(id, "smpl")) {
      out.replace(c, shift_wav_smpl(c.data, kept->regions));
    } else {
      out.keep(c);
    }
  }
  write_container_file(staged_path.string(), chunk_id("RIFF"), chunk_id("WAVE"), out.chunks, false, source);
  return trim_stats(kept->regions, pcm.frames, f.sample_rate);
}

std::optional<TrimStats> trim_aiff(const MappedFile& map, const ContainerSource& source, const fs::path& staged_path,
                                   bool gaps, const RegionList* given, double threshold, double pad) {
  auto bytes = map.bytes();
  const bool aifc = check_aiff_form(bytes);
  auto chunks = parse_chunks(bytes, true);
  const AiffPcmFormat f = read_aiff_pcm_format(chunks, aifc, 1);
  const ChunkView* ssnd = find_chunk(chunks, "SSND");
  if (!ssnd) throw AudioError("Missing SSND chunk");
  const std::size_t h = ssnd_header_length(ssnd->data);
  refuse_second(chunks, "SSND", "SSND");

  const std::size_t frame_size = f.width * f.channels;
  auto sound = ssnd->data.subspan(h);
  // Takes the smaller of the declared count and what the bytes can hold, so the scan never runs
  // past the chunk: 1000 declared frames over 5994 bytes of 6-byte frames give 999.
  const std::uint64_t frames = std::min<std::uint64_t>(f.sample_frames, sound.size() / frame_size);
  PcmBlock pcm{sound, f.layout, f.channels, frame_size, frames, f.sample_rate, &map, source.fd};
  const auto kept = keep_sound(pcm, threshold, pad, gaps, given);
  if (!kept) return std::nullopt;

  // Markers that touch no kept audio go, with the loops and comments that name them.
  std::set<std::int16_t> dropped;
  for (const auto& c : chunks)
    if (id_is(c.id.data(), "MARK")) dropped.merge(aiff_marks_cut_away(c.data, kept->regions));
  Rebuild out;
  for (const auto& c : chunks) {
    const std::uint8_t* id = c.id.data();
    if (id_is(id, "COMM") && c.data.size() >= 6) {  // a later copy too short for a count stays as it is
      std::vector<std::uint8_t> b(c.data.begin(), c.data.end());
      // The frame count follows the 16-bit channel count, hence offset 2.
      put_be32(b.data() + 2, clamp32(kept->frames));
      out.replace(c, std::move(b));
    } else if (id_is(id, "SSND")) {
      out.replace_parts(c, kept->bytes, c.data.first(h));
    } else if (id_is(id, "MARK")) {
      // Marker positions shift with the cut, so this chunk is always rewritten. INST and COMT
      // refer to markers by id and need a change only when one was dropped.
      out.replace(c, shift_aiff_mark(c.data, kept->regions, dropped));
    } else if (id_is(id, "INST") && !dropped.empty()) {
      out.replace(c, clear_aiff_inst_loops(c.data, dropped));
    } else if (id_is(id, "COMT") && !dropped.empty()) {
      out.replace(c, detach_aiff_comments(c.data, dropped));
    } else {
      out.keep(c);
    }
  }
  // The form type is carried over, so an AIFC file stays AIFC whatever its extension.
  write_container_file(staged_path.string(), chunk_id("FORM"), aifc ? chunk_id("AIFC") : chunk_id("AIFF"),
                       out.chunks, true, source);
  return trim_stats(kept->regions, frames, f.sample_rate);
}

}  // namespace

std::optional<TrimOutcome> trim_file(const fs::path& path, bool gaps, const RegionList* given, double threshold_db,
                                     double pad) {
  const std::string ext = lower_extension(path);
  if (ext != "wav" && ext != "aif" && ext != "aiff" && ext != "flac")
    throw AudioError(fmt::format("Trimming .{} files isn't supported (WAV, AIFF and FLAC are)", ext));

  // FLAC takes the threshold still in decibels; the conversion to an amplitude below serves the
  // other two formats.
  if (ext == "flac") return trim_flac(path, gaps, given, threshold_db, pad);
  std::optional<TrimStats> stats;
  FileHandle handle(path.string(), FileHandle::Mode::Read);
  MappedFile map(handle);
  const ContainerSource source{handle.fd(), &map};
  const double threshold = amplitude_threshold(threshold_db);
  // Until keep is called this guard owns the temp file, which covers both the return with nothing
  // to trim and an exception during the rewrite.
  StagedRemoval staged(create_temp_file_for(path));
  stats = ext == "wav" ? trim_wav(map, source, staged.path(), gaps, given, threshold, pad)
                       : trim_aiff(map, source, staged.path(), gaps, given, threshold, pad);
  if (stats) return TrimOutcome{*stats, staged.keep()};
  return std::nullopt;
}

}  // namespace orvane::audio
