#include "audio/trim/flac_trim.h"

#include <algorithm>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/container/flac_blocks.h"
#include "audio/conversion_job.h"
#include "audio/io/file_io.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"
#include "audio/trim/region_fade.h"
#include "audio/trim/sound_regions.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

// Cue positions follow the audio they point at through the cut.
FlacPositionMap trimmed_positions(const RegionList& regions) {
  return [regions](std::uint64_t p) { return map_trimmed_position(regions, p); };
}

// Frames decoded per read: a few megabytes even for many channels.
constexpr std::size_t kRunFrames = std::size_t(1) << 16;

// One run of every channel.
struct Run {
  std::vector<std::vector<float>> samples;
  std::vector<float*> channels;
  std::vector<const float*> view;  // the channels from some frame on

  explicit Run(std::size_t count) : samples(count, std::vector<float>(kRunFrames)), view(count) {
    for (auto& ch : samples) channels.push_back(ch.data());
  }
  const float* const* from(std::size_t frame) {
    for (std::size_t c = 0; c < channels.size(); ++c) view[c] = channels[c] + frame;
    return view.data();
  }
};

// Reads the stream to its end (a stream may hold more frames than its
// STREAMINFO says, as the whole-file decode allows), pushing every frame into
// the tracker when there is one; its end-of-stream checks made. The frames read.
std::uint64_t read_through(FlacStreamReader& reader, Run& run, SilenceTracker* tracker, double threshold) {
  std::uint64_t frames = 0;
  for (;;) {
    const std::size_t n = reader.read(run.channels.data(), kRunFrames);
    if (tracker) push_planar_frames(*tracker, run.channels.data(), run.channels.size(), n, threshold);
    frames += n;
    if (n < kRunFrames) break;
  }
  reader.finish();
  return frames;
}

// Applies the region's ramps to its frames [i0, i1), which lie in the run
// from run frame `at` on.
void fade_in_run(const RegionFade& rf, std::uint64_t i0, std::uint64_t i1, Run& run, std::size_t at) {
  auto ramp = [&](std::uint64_t from, std::uint64_t to) {
    for (float* ch : run.channels)
      for (std::uint64_t i = from; i < to; ++i) ch[at + (i - i0)] = rf.apply(i, ch[at + (i - i0)]);
  };
  if (rf.f == 0) return;
  ramp(i0, std::min(i1, rf.f));                              // the fade-in's frames
  ramp(std::max(i0, rf.length - rf.f), i1);                  // the fade-out's frames (never the same)
}

// Decodes the first `frames` frames and writes the kept ones, faded, to the
// writer; then the reader's end-of-stream checks.
void cut_stream(FlacStreamReader& reader, Run& run, std::uint64_t frames, std::uint64_t fade,
                const RegionList& regions, FlacStreamWriter& writer) {
  std::size_t r = 0;
  for (std::uint64_t pos = 0; pos < frames;) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kRunFrames, frames - pos));
    const std::size_t n = reader.read(run.channels.data(), want);
    if (n < want) {
      reader.finish();  // names the truncation
      throw_end_of_data();
    }
    const std::uint64_t end = pos + n;
    for (; r < regions.size() && regions[r].start < end; ++r) {
      const Region& reg = regions[r];
      const std::uint64_t a = std::max(reg.start, pos), b = std::min(reg.end, end);
      if (a < b) {
        fade_in_run(RegionFade(regions, r, fade, frames), a - reg.start, b - reg.start, run, std::size_t(a - pos));
        writer.write(run.from(std::size_t(a - pos)), std::size_t(b - a));
      }
      if (reg.end > end) break;  // goes on in the next run
    }
    pos = end;
  }
  reader.finish();
}

}  // namespace

std::optional<TrimOutcome> trim_flac(const fs::path& path, bool gaps, const RegionList* given, double threshold_db,
                                     double pad) {
  const std::string name = path.native();
  std::optional<FlacStreamReader> reader(std::in_place, name);
  const std::uint32_t rate = reader->sample_rate();
  const std::size_t channels = reader->channels();
  const SampleFormat format = reader->sample_format();
  Run run(channels);

  // Pass 1: the regions (or, for a given list, the length when the stream
  // does not announce it).
  std::uint64_t frames = reader->total_frames();
  std::optional<RegionList> regions;
  if (given && frames > 0) {
    regions = clip_regions(*given, frames);
  } else {
    SilenceTracker tracker(rate, pad, gaps);
    frames = read_through(*reader, run, given ? nullptr : &tracker, amplitude_threshold(threshold_db));
    regions = given ? std::optional(clip_regions(*given, frames)) : std::move(tracker).finish();
    if (!regions) return std::nullopt;
    reader.reset();
    reader.emplace(name);
    if (reader->sample_rate() != rate || reader->channels() != channels || reader->sample_format() != format)
      throw AudioError("The file changed while it was being trimmed");
  }

  // Pass 2: cut, fade and encode.
  std::vector<FlacMetadataBlock> blocks = carried_flac_blocks(name);
  move_flac_cuesheets(blocks, trimmed_positions(*regions));
  StagedRemoval staged(create_temp_file_for(path));
  FlacStreamWriter writer(staged.path().native(), rate, channels, format, blocks);
  cut_stream(*reader, run, frames, fade_frames(pad, rate), *regions, writer);
  writer.finish();
  return TrimOutcome{trim_stats(*regions, frames, rate), staged.keep()};
}

std::optional<TrimOutcome> trim_flac_decoded(const fs::path& path, bool gaps, const RegionList* given,
                                             double threshold_db, double pad) {
  StagedRemoval staged(temp_path_for(path));
  AudioFile file = open_with_metadata(path);
  if (!file.buffer) throw AudioError("no audio decoded");
  AudioBuffer& buf = *file.buffer;
  const std::uint32_t rate = buf.sample_rate;
  const std::uint64_t frames = shortest_channel(buf.samples);
  const double threshold = amplitude_threshold(threshold_db);

  std::optional<RegionList> regions =
      given ? clip_regions(*given, frames)
            : find_planar_sound_regions(buf.samples, frames, rate, threshold, pad, gaps);
  if (!regions) return std::nullopt;
  cut_planar_channels(buf.samples, frames, rate, pad, *regions);

  write_audio_file(file, staged.path());
  file.buffer.reset();
  splice_original_flac_metadata(path, staged.path(), trimmed_positions(*regions));
  return TrimOutcome{trim_stats(*regions, frames, rate), staged.keep()};
}

}  // namespace orvane::audio
