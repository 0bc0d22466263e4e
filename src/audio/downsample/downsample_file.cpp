/*
 * Converts a WAV, AIFF or FLAC file to a lower sample rate and writes the result to a staging
 * path. For WAV and AIFF it walks the source's chunks and builds a plan in the same order, where
 * chunks that carry rates, lengths or positions are rewritten, sample chunks are streamed through
 * the resampler and the rest are copied from the source. FLAC is decoded, resampled and encoded in
 * runs, or as a whole when its length isn't announced. A target at or above the file's rate is an
 * error. Failures are thrown, and removing the staging file is left to the caller.
 */
#include "audio/downsample/downsample_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/flac/flac_stream.h"
#include "audio/conversion_job.h"
#include "audio/container/flac_blocks.h"
#include "audio/container/pcm_samples.h"
#include "audio/container/file_chunks.h"
#include "audio/container/streamed_container.h"
#include "audio/downsample/resample_pcm.h"
#include "audio/downsample/rescale_chunks.h"
#include "audio/io/file_io.h"
#include "audio/resample/fft_resampler.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

// Cue positions rescaled to the new rate as the WAV and AIFF markers are.
FlacPositionMap rescaled_positions(std::uint32_t from, std::uint32_t to) {
  // The rates are captured by value, so the map stays usable after this function returns.
  return [from, to](std::uint64_t p) { return rescale_position64(p, from, to); };
}

// The open source and its length as taken once at opening. `length` is initialised from `file`, so
// it has to stay declared after it.
struct Source {
  FileHandle file;
  std::uint64_t length;
  explicit Source(const fs::path& path) : file(path.native(), FileHandle::Mode::Read), length(file.length()) {}
  std::array<std::uint8_t, 12> header() const {
    std::array<std::uint8_t, 12> h{};
    // A file under 12 bytes yields zeros instead of an error, so that the callers can report it as
    // the wrong format.
    if (length >= 12 && !file.read_at(0, h)) throw_end_of_data();
    return h;
  }
};

// Compares exactly four bytes, so `text` must hold at least four and `at` may be at most 8.
bool starts(const std::array<std::uint8_t, 12>& h, std::size_t at, std::string_view text) {
  return std::memcmp(h.data() + at, text.data(), 4) == 0;
}

// The first chunk with the id, or null. The pointer goes into `chunks`, which must outlive it
// unchanged.
const FileChunk* first(const std::vector<FileChunk>& chunks, const char (&id)[5]) {
  for (const auto& c : chunks)
    if (chunk_is(c, id)) return &c;
  return nullptr;
}

// Only the offset and length are kept; the bytes are read from the source while the output is
// being written.
StreamChunk copied(const FileChunk& c) { return StreamChunk::copied(c.id, c.offset, c.length); }
StreamChunk owned(const FileChunk& c, std::vector<std::uint8_t> body) {
  return StreamChunk::owning(c.id, std::move(body));
}
// A sample chunk: `head`, then the resampled sample bytes when
// `with_samples` (a WAV's later "data" chunks keep neither).
StreamChunk resampled(const FileChunk& c, std::vector<std::uint8_t> head, bool with_samples) {
  StreamChunk out = StreamChunk::owning(c.id, std::move(head));
  out.samples = with_samples;
  return out;
}

// Streams the planned chunks to the staging path. `samples` and `sample_start` locate the source
// sound, while the plan decides which output chunks receive the resampled bytes.
void write_resampled(const fs::path& staging, const char (&magic)[5], const ChunkId& form, bool big_endian,
                     const Source& src, const std::vector<StreamChunk>& plan, const FileChunk& samples,
                     std::uint64_t sample_start, std::size_t channels, const PcmLayout& layout, std::uint64_t frames,
                     std::uint64_t new_frames, std::uint32_t from, std::uint32_t to) {
  // The exact output length, which goes into the chunk header before any sample is made: 48,000
  // new frames of 2 channels at 3 bytes are 288,000 bytes.
  const std::uint64_t sample_bytes = new_frames * channels * layout.width();
  const std::uint64_t data_offset = samples.offset + sample_start;
  ContainerOptions options;
  options.sample_bytes = sample_bytes;
  // The callbacks capture locals by reference. That holds because write_container_file runs the
  // producer before it returns.
  options.produce_samples = [&](const auto& write) {
    resample_pcm_stream(
        [&](std::uint64_t offset, std::span<std::uint8_t> out) {
          // The resampler asks for offsets relative to the first sample byte, which data_offset
          // turns into file positions.
          if (!src.file.read_at(data_offset + offset, out)) throw_end_of_data();
        },
        channels, layout, frames, from, to, write);
  };
  options.chunk_too_large = "Converted chunk is too large for its container (4 GiB)";
  options.file_too_large = "Converted file is too large for its container (4 GiB)";
  options.wrong_sample_length = "Resampled data has an unexpected length";
  // No mapping is passed, as copied chunks are file ranges and need only the descriptor.
  write_container_file(staging.native(), chunk_id(magic), form, plan, big_endian, {src.file.fd(), nullptr},
                       options);
}

// ---- WAV ----

PcmLayout wav_layout(std::uint16_t tag, std::size_t bytes) {
  // Picks the sample layout from the format tag and the bytes each sample occupies. One-byte
  // integers are unsigned around 128, wider ones signed, and pairs not listed are refused.
  if (tag == 1 && bytes == 1) return PcmLayout{PcmKind::Int, true, true, 1};
  if (tag == 1 && bytes >= 2 && bytes <= 4) return PcmLayout{PcmKind::Int, true, false, bytes};
  if (tag == 3 && bytes == 4) return PcmLayout{PcmKind::F32, true, false, 4};
  if (tag == 3 && bytes == 8) return PcmLayout{PcmKind::F64, true, false, 8};
  throw AudioError(fmt::format("Unsupported WAV format {} with {} bytes/sample", tag, bytes));
}

DownsampleResult downsample_wav(const fs::path& source, const fs::path& staging, std::uint32_t to) {
  Source src(source);
  const auto h = src.header();
  // The length test comes first because header() returns zeros for a short file.
  if (src.length < 12 || !starts(h, 0, "RIFF") || !starts(h, 8, "WAVE")) throw AudioError("Not a RIFF/WAVE file");
  const auto chunks = walk_file_chunks(src.file, src.length, false);
  const FileChunk* fmt_chunk = first(chunks, "fmt ");
  if (!fmt_chunk) throw AudioError("Missing fmt chunk");
  const auto fmt_body = read_chunk_body(src.file, *fmt_chunk);
  if (fmt_body.size() < 16) throw AudioError("fmt chunk too small");
  std::uint16_t tag = le16(fmt_body.data());
  // An extensible fmt chunk holds the actual format tag at byte 24. If the chunk is shorter than
  // 40 bytes the tag stays 0xFFFE, and wav_layout rejects it.
  if (fmt_body.size() >= 40 && tag == 0xFFFE) tag = le16(fmt_body.data() + 24);
  const std::uint16_t channels = le16(fmt_body.data() + 2);
  const std::uint32_t from = le32(fmt_body.data() + 4);
  const std::uint16_t block_align = le16(fmt_body.data() + 12);
  // Every channel must take the same whole number of bytes. The test also rules out a zero divisor
  // in the divisions below.
  if (channels == 0 || block_align == 0 || block_align % channels != 0)
    throw AudioError(fmt::format("Unsupported channel layout ({} channels)", channels));
  // Also rejects a stored rate of 0, so `from` is above zero in all that follows.
  if (to >= from) throw AudioError(fmt::format("Already at {} Hz", from));
  // The width comes from the block alignment and not from the bits field: an alignment of 6 with 2
  // channels means 3 bytes per sample.
  const PcmLayout layout = wav_layout(tag, block_align / channels);
  const FileChunk* data = first(chunks, "data");
  if (!data) throw AudioError("Missing data chunk");
  // An incomplete last frame is dropped: 1003 bytes with a block alignment of 4 are 250 frames,
  // and 3 bytes are ignored.
  const std::uint64_t frames = data->length / block_align;
  const std::uint64_t new_frames = resampled_frame_count(frames, from, to);

  std::vector<StreamChunk> plan;
  bool seen_data = false;
  for (const auto& c : chunks) {
    if (chunk_is(c, "fmt ")) {
      auto body = read_chunk_body(src.file, c);
      // The earlier size check covered only the first fmt chunk, while this loop rewrites each one
      // it meets.
      if (body.size() < 12) throw AudioError("fmt chunk too small");
      put_le32(body.data() + 4, to);
      // Bytes per second follow the new rate: an alignment of 6 at 48,000 Hz gives 288,000. The
      // alignment itself doesn't change, because the sample format is kept.
      put_le32(body.data() + 8, static_cast<std::uint32_t>(std::uint64_t(block_align) * to));
      plan.push_back(owned(c, std::move(body)));
    } else if (chunk_is(c, "data")) {
      // Only the first data chunk receives the samples. Later ones stay in the file with an empty
      // body.
      plan.push_back(resampled(c, {}, !seen_data));
      seen_data = true;
    } else if (chunk_is(c, "bext") && c.length >= 346) {
      // A bext chunk shorter than 346 bytes doesn't enter this branch and is copied unchanged.
      plan.push_back(owned(c, rescale_bext_time_reference(read_chunk_body(src.file, c), from, to)));
    } else if (chunk_is(c, "cue ")) {
      plan.push_back(owned(c, rescale_cue_points(read_chunk_body(src.file, c), from, to)));
    } else if (chunk_is(c, "LIST")) {
      plan.push_back(owned(c, rescale_ltxt_lengths(read_chunk_body(src.file, c), from, to)));
    } else if (chunk_is(c, "smpl")) {
      // Loops also get the new frame count, since they refer to positions within the shortened
      // sound.
      plan.push_back(owned(c, rescale_smpl_loops(read_chunk_body(src.file, c), from, to, new_frames)));
    } else if (chunk_is(c, "iXML")) {
      plan.push_back(owned(c, rescale_ixml_sample_rate(read_chunk_body(src.file, c), to)));
    } else if (chunk_is(c, "fact")) {
      // Takes the same new_frames that sizes the data chunk, so the two agree.
      plan.push_back(owned(c, set_fact_frames(read_chunk_body(src.file, c), new_frames)));
    } else {
      // Chunks with no rule above keep their bytes and their place in the order.
      plan.push_back(copied(c));
    }
  }
  write_resampled(staging, "RIFF", chunk_id("WAVE"), false, src, plan, *data, 0, channels, layout, frames, new_frames,
                  from, to);
  return {from, to, new_frames};
}

// ---- AIFF / AIFC ----

PcmLayout aiff_layout(bool aifc, const std::vector<std::uint8_t>& comm, std::size_t bytes) {
  // Picks the layout from the AIFC compression type; plain AIFF is big-endian signed integer. For
  // AIFC the caller must have checked that `comm` has 22 bytes, because the type is read from
  // bytes 18 to 21.
  if (!aifc) return PcmLayout{PcmKind::Int, false, false, bytes};
  const std::string_view type(reinterpret_cast<const char*>(comm.data() + 18), 4);
  if (type == "NONE" || type == "twos" || type == "in24" || type == "in32")
    return PcmLayout{PcmKind::Int, false, false, bytes};
  // These types store the same signed integers in little-endian order.
  if (type == "sowt" || type == "23ni" || type == "42ni") return PcmLayout{PcmKind::Int, true, false, bytes};
  // The float types fix the width at 4 or 8 bytes, whatever the bits field says.
  if (type == "fl32" || type == "FL32") return PcmLayout{PcmKind::F32, false, false, 4};
  if (type == "fl64" || type == "FL64") return PcmLayout{PcmKind::F64, false, false, 8};
  throw AudioError(fmt::format("Unsupported AIFC compression {}", utf8_lossy(type)));
}

// Brings the 80-bit rate to a whole number of hertz, so 44,100.4 becomes 44,100. The limits matter
// because converting a double outside the target's range is undefined in C++.
std::uint32_t aiff_rate(const std::vector<std::uint8_t>& comm) {
  const double r = std::round(read_extended_rate(std::span<const std::uint8_t, 10>(comm.data() + 8, 10)));
  if (!(r >= 1.0)) return 1;  // NaN and rates below 1
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

DownsampleResult downsample_aiff(const fs::path& source, const fs::path& staging, std::uint32_t to) {
  Source src(source);
  const auto h = src.header();
  if (src.length < 12 || !starts(h, 0, "FORM")) throw AudioError("Not an IFF FORM file");
  const bool aifc = starts(h, 8, "AIFC");
  if (!aifc && !starts(h, 8, "AIFF")) throw AudioError("Not an AIFF/AIFC file");
  ChunkId form{};
  // The form type is carried over, so an AIFC source stays AIFC in the output.
  std::memcpy(form.data(), h.data() + 8, 4);
  const auto chunks = walk_file_chunks(src.file, src.length, true);
  const FileChunk* comm_chunk = first(chunks, "COMM");
  if (!comm_chunk) throw AudioError("Missing COMM chunk");
  const auto comm = read_chunk_body(src.file, *comm_chunk);
  // AIFC needs 4 more bytes than AIFF for the compression type that aiff_layout reads.
  if (comm.size() < 18 || (aifc && comm.size() < 22)) throw AudioError("COMM chunk too small");
  const auto channels = static_cast<std::int16_t>(be16(comm.data()));
  const std::uint32_t file_frames = be32(comm.data() + 2);
  const std::uint16_t bits = be16(comm.data() + 6);
  // `channels` is read as signed, so a stored value of 0x8000 or more is negative and refused
  // here. The message prints it unsigned, as stored.
  if (channels <= 0 || bits < 1 || bits > 32)
    throw AudioError(fmt::format("Unsupported AIFF layout ({} channels, {} bits)", static_cast<std::uint16_t>(channels),
                                 bits));
  const std::uint32_t from = aiff_rate(comm);
  if (to >= from) throw AudioError(fmt::format("Already at {} Hz", from));
  // Bit depths are rounded up to whole bytes: 20 bits give (20 + 7) / 8 = 3.
  const PcmLayout layout = aiff_layout(aifc, comm, (bits + 7) / 8);
  const FileChunk* ssnd = first(chunks, "SSND");
  if (!ssnd) throw AudioError("Missing SSND chunk");
  if (ssnd->length < 8) throw AudioError("SSND chunk too small");
  std::uint8_t offset_field[4];
  if (!src.file.read_at(ssnd->offset, offset_field)) throw_end_of_data();
  // The sound begins after the 8 bytes of offset and block size plus the stored offset, so an
  // offset of 0 gives 8. Capping it at the chunk's length keeps the subtraction below from
  // wrapping, and an offset past the end leaves 0 frames.
  const std::uint64_t start = std::min<std::uint64_t>(std::uint64_t(be32(offset_field)) + 8, ssnd->length);
  const std::uint64_t frame_bytes = layout.width() * std::uint64_t(channels);
  // The smaller of the announced and the present frames counts: 4008 bytes with start 8 and 4-byte
  // frames hold 1000, so a COMM count of 1200 is cut to 1000.
  const std::uint64_t frames = std::min<std::uint64_t>(file_frames, (ssnd->length - start) / frame_bytes);
  const std::uint64_t new_frames = resampled_frame_count(frames, from, to);
  const auto rate_bytes = write_extended_rate(to);

  std::vector<StreamChunk> plan;
  for (const auto& c : chunks) {
    if (chunk_is(c, "COMM")) {
      auto body = read_chunk_body(src.file, c);
      if (body.size() < 18) throw AudioError("COMM chunk too small");
      // Only the frame count and the rate change. Channels, bit depth and any compression fields
      // keep their bytes.
      put_be32(body.data() + 2, static_cast<std::uint32_t>(new_frames));
      std::copy(rate_bytes.begin(), rate_bytes.end(), body.begin() + 8);
      plan.push_back(owned(c, std::move(body)));
    } else if (chunk_is(c, "SSND")) {
      // Every SSND keeps its own first `start` bytes (offset, block size and
      // what lies before the sound) and takes the resampled sound after them.
      if (c.length < start) throw AudioError("SSND chunk too small");
      std::vector<std::uint8_t> head(start);
      if (!src.file.read_at(c.offset, head)) throw_end_of_data();
      // Each SSND is marked for samples, so the producer runs once per SSND, reading from the
      // first one each time.
      plan.push_back(resampled(c, std::move(head), true));
    } else if (chunk_is(c, "MARK")) {
      plan.push_back(owned(c, rescale_aiff_markers(read_chunk_body(src.file, c), from, to)));
    } else if (chunk_is(c, "iXML")) {
      plan.push_back(owned(c, rescale_ixml_sample_rate(read_chunk_body(src.file, c), to)));
    } else {
      plan.push_back(copied(c));
    }
  }
  // Passing `start` makes the sample reads skip the bytes that precede the sound in the first
  // SSND.
  write_resampled(staging, "FORM", form, true, src, plan, *ssnd, start, static_cast<std::size_t>(channels), layout,
                  frames, new_frames, from, to);
  return {from, to, new_frames};
}

// ---- FLAC ----

// Decoded, resampled and encoded a run at a time: the decoder's, the
// resampler's and the encoder's runs are all that is held.
DownsampleResult downsample_flac(const fs::path& source, const fs::path& staging, std::uint32_t to) {
  open_audio_file(source);  // a missing file fails as the whole-file decode does
  const std::string& path = source.native();
  // Held in an optional so that the reader can be destroyed before the whole-file path opens the
  // same source.
  std::optional<FlacStreamReader> reader;
  reader.emplace(path);
  const std::uint32_t from = reader->sample_rate();
  if (to >= from) throw AudioError(fmt::format("Already at {} Hz", from));
  const std::uint64_t frames = reader->total_frames();
  if (frames == 0) {
    // A stream that does not announce its length is converted whole.
    reader.reset();
    return downsample_flac_decoded(source, staging, to);
  }
  const std::size_t channels = reader->channels();
  std::vector<FlacMetadataBlock> blocks = carried_flac_blocks(path);
  // The cue sheets are moved before the writer is built, because it receives the blocks in its
  // constructor.
  move_flac_cuesheets(blocks, rescaled_positions(from, to));
  FlacStreamWriter writer(staging.native(), to, channels, reader->sample_format(), blocks);
  FftResampler resampler(from, to, channels);
  // Derived from the announced length and handed to resample_stream as the output length.
  const std::uint64_t expected = resampled_length(frames, from, to);
  // The decoder and the encoder take 32-bit floats; the resampler works in
  // 64-bit ones between them.
  std::vector<std::vector<float>> staged(channels, std::vector<float>(std::max(resampler.block_in(), resampler.block_out())));
  // `in` and `out` point at the same scratch buffers, sized for the larger block. Sharing works
  // because the input callback copies its floats into the resampler before returning, and the
  // output callback refills the buffers just before writing.
  std::vector<float*> in(channels);
  std::vector<const float*> out(channels);
  for (std::size_t c = 0; c < channels; ++c) {
    in[c] = staged[c].data();
    out[c] = staged[c].data();
  }
  resample_stream(
      resampler, frames, expected,
      [&](FftResampler& r, std::uint64_t, std::size_t count) {
        // The announced length promised `count` frames, so a short read is an error. If finish()
        // doesn't throw a reason of its own, the generic end-of-data error follows.
        if (reader->read(in.data(), count) < count) {
          reader->finish();  // names the truncation
          throw_end_of_data();
        }
        for (std::size_t c = 0; c < channels; ++c) std::copy_n(staged[c].data(), count, r.input(c));
      },
      [&](const FftResampler& r, std::size_t offset, std::size_t count) {
        for (std::size_t c = 0; c < channels; ++c)
          std::transform(r.output(c) + offset, r.output(c) + offset + count, staged[c].data(),
                         [](double v) { return static_cast<float>(v); });
        writer.write(out.data(), count);
      });
  // The reader is finished first, so if that throws, the writer is never finished.
  reader->finish();
  writer.finish();
  return {from, to, expected};
}

}  // namespace

// Holds the whole decoded file in memory, which lets it count the frames itself when the stream
// doesn't announce them. The metadata is put back in a separate step after encoding.
DownsampleResult downsample_flac_decoded(const fs::path& source, const fs::path& staging, std::uint32_t to) {
  AudioFile file = open_with_metadata(source);
  if (!file.buffer) throw AudioError("no audio decoded");
  AudioBuffer& buffer = *file.buffer;
  const std::uint32_t from = buffer.sample_rate;
  if (to >= from) throw AudioError(fmt::format("Already at {} Hz", from));

  // The decoded floats feed the resampler, which works in 64-bit floats; its
  // output goes back into the buffer's 32-bit ones.
  std::vector<std::vector<float>> out(buffer.samples.size());
  std::size_t frames = buffer.samples.empty() ? 0 : buffer.samples.front().size();
  // The shortest channel sets the length, so the input callback never reads past the end of one.
  for (const auto& ch : buffer.samples) frames = std::min(frames, ch.size());
  // With no frames the resampler is skipped, and the output has the same number of channels, all
  // empty.
  if (frames > 0) {
    FftResampler resampler(from, to, buffer.samples.size());
    const std::uint64_t expected = resampled_length(frames, from, to);
    // Reserving the expected length avoids repeated growth while the output callback appends.
    for (auto& ch : out) ch.reserve(expected);
    resample_stream(
        resampler, frames, expected,
        [&](FftResampler& r, std::uint64_t start, std::size_t count) {
          for (std::size_t c = 0; c < buffer.samples.size(); ++c)
            std::copy_n(buffer.samples[c].begin() + start, count, r.input(c));
        },
        [&](const FftResampler& r, std::size_t offset, std::size_t count) {
          for (std::size_t c = 0; c < out.size(); ++c)
            std::transform(r.output(c) + offset, r.output(c) + offset + count, std::back_inserter(out[c]),
                           [](double v) { return static_cast<float>(v); });
        });
  }
  buffer.samples = std::move(out);
  buffer.sample_rate = to;
  // Counted from the samples actually produced, after the move above has replaced the input.
  const std::uint64_t new_frames = buffer.samples.empty() ? 0 : buffer.samples.front().size();
  write_audio_file(file, staging);
  // Frees the samples before the splice, which works on the files alone.
  file.buffer.reset();
  // Has to follow the encoding, because it reads the staged file's new metadata head and replaces
  // that file.
  splice_original_flac_metadata(source, staging, rescaled_positions(from, to));
  return {from, to, new_frames};
}

// Chooses the converter by the extension in any letter case, not by content; each converter then
// checks the file itself. A path without an extension gives an empty string and ends in the error
// below.
DownsampleResult downsample_file(const fs::path& source, const fs::path& staging, std::uint32_t target) {
  const auto ext = path_extension(source);
  const std::string lower = ext ? to_lower_unicode(*ext) : std::string();
  if (lower == "wav") return downsample_wav(source, staging, target);
  if (lower == "aif" || lower == "aiff") return downsample_aiff(source, staging, target);
  if (lower == "flac") return downsample_flac(source, staging, target);
  throw AudioError(fmt::format("Downsampling .{} files isn't supported (WAV, AIFF and FLAC are)", lower));
}

}  // namespace orvane::audio
