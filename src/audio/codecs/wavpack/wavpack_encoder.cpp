/*
 * Packs planar float audio into WavPack files, from a whole buffer or from a stream of frames.
 * Both ways cut the frames with the same plan and give each slice an Encoder of its own. A
 * buffer's slices may be packed in parallel and are joined in order, while a stream's are packed
 * in turn and written out as blocks appear. Later slices number their blocks from zero and are
 * then shifted to their place. The first encoder holds the tag items and stays open until the last
 * slice is done, because the tag follows all the audio.
 */
#include "audio/codecs/wavpack/wavpack_encoder.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <fcntl.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstring>
#include <set>
#include <utility>

#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/codec.h"
#include "audio/codecs/wavpack/wavpack_blocks.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "audio/container/pcm_samples.h"
#include "audio/io/file_io.h"
#include "platform/memory_advice.h"
#include "audio/io/pcm_quantize.h"
#include "audio/metadata/metadata_xml.h"

namespace orvane::audio {

namespace {

// Frames handed to the library in one call. The buffer path and the stream writer both start a new
// run at a slice's first frame, so they make the same sequence of calls.
constexpr std::uint32_t kGroupsPerRun = 4096;
constexpr std::string_view kCodecName = "WAVPACK";

bool has_key_prefix(const AudioMetadata& md, std::string_view prefix) {
  for (const auto& [key, value] : md.fields)
    if (key.size() >= 5 && key.starts_with(prefix)) return true;
  return false;
}

bool has_zero_byte(std::string_view s) { return s.find('\0') != std::string_view::npos; }

ByteView bytes_of(std::string_view s) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A broadcast-wave extension with the description and the originator.
std::vector<std::uint8_t> bext_chunk(const AudioMetadata& md) {
  std::vector<std::uint8_t> body(602, 0);
  auto put = [&](std::size_t at, std::size_t limit, std::string_view key) {
    auto v = md.get(key);
    if (!v) return;
    // A value that is too long is cut between characters: while the first byte left out is a UTF-8
    // continuation byte, the cut moves back. With a two-byte character at 254 and 255 and a limit
    // of 255, n goes from 255 to 254 and the character is dropped whole.
    std::size_t n = std::min(v->size(), limit);
    while (n > 0 && n < v->size() && (std::uint8_t((*v)[n]) & 0xC0) == 0x80) --n;
    std::memcpy(body.data() + at, v->data(), n);
  };
  // The limits are one below the field widths of 256 and 32, so a zero byte ends each text.
  put(0, 255, "BEXT_BWF_DESCRIPTION");
  put(256, 31, "BEXT_ORIGINATOR");
  return body;
}

}  // namespace

std::vector<std::uint8_t> wavpack_list_info_chunk(const AudioMetadata& md) {
  std::vector<std::uint8_t> body = {'I', 'N', 'F', 'O'};
  for (const auto& [key, value] : md.fields) {
    // Only keys made of INFO_ and a four-character id are taken. INFO_INAM with "abc" becomes
    // INAM, the size 3, the three letters and a zero byte; the size leaves that padding out, which
    // keeps the next entry at an even offset.
    if (!key.starts_with("INFO_") || key.size() != 9) continue;
    body.insert(body.end(), key.begin() + 5, key.end());
    std::uint8_t size[4];
    put_le32(size, std::uint32_t(value.size()));
    body.insert(body.end(), size, size + 4);
    body.insert(body.end(), value.begin(), value.end());
    if (value.size() & 1) body.push_back(0);
  }
  return body;
}

// Gives each picture an item name not yet used in this list. Descriptions "Cover", "Back cover"
// and "Booklet" get Cover Art (Front), Cover Art (Other) and Cover Art (Other 2), since only the
// first picture described as cover or art takes the front name.
std::vector<WavPackCarried::Item> wavpack_picture_items(const std::vector<Picture>& pictures) {
  std::vector<WavPackCarried::Item> out;
  std::set<std::string> used;
  for (const Picture& p : pictures) {
    const std::string described = to_lower_unicode(p.description);
    const bool cover = described.find("cover") != std::string::npos || described.find("art") != std::string::npos;
    std::string name = cover && !used.contains("Cover Art (Front)") ? "Cover Art (Front)" : "Cover Art (Other)";
    for (int n = 2; used.contains(name); ++n) name = fmt::format("Cover Art (Other {})", n);
    used.insert(name);
    // The conventional file name in front of the image.
    const std::string prefix =
        fmt::format("{}.{}", cover ? "cover" : "picture", picture_extension(sniff_picture_mime(p.data)));
    std::vector<std::uint8_t> value(prefix.begin(), prefix.end());
    value.push_back(0);
    value.insert(value.end(), p.data.begin(), p.data.end());
    out.push_back({std::move(name), std::move(value), true});
  }
  return out;
}

namespace {

WavPackStreamFormat format_of(const AudioBuffer& buffer) {
  return {buffer.sample_rate, buffer.channels, buffer.sample_format, buffer.frames()};
}

// The library's encoder settings for a stream: lossless, high mode.
WavpackConfig encoder_config(const WavPackStreamFormat& stream) {
  const SampleFormat format = stream.format;
  WavpackConfig config;
  std::memset(&config, 0, sizeof config);
  config.bits_per_sample = bits_per_sample(format);
  config.bytes_per_sample = (config.bits_per_sample + 7) / 8;
  config.flags = CONFIG_HIGH_FLAG;
  config.num_channels = stream.channels;
  // 127 tells the library that float samples have a nominal range of plus or minus 1.0; 0 marks
  // integers.
  config.float_norm_exp = is_float(format) ? 127 : 0;
  config.sample_rate = std::int32_t(stream.sample_rate);
  config.channel_mask = std::int32_t(wavpack_channel_mask(stream.channels));
  return config;
}

// `n` frames of planar floats as the library takes them: interleaved 32-bit
// slots, float bit patterns as they are, integers quantised to their width.
void interleave_for_packing(SampleFormat format, const float* const* channels, std::size_t count,
                            std::size_t n, std::int32_t* out) {
  const unsigned bits = bits_per_sample(format);
  for (std::size_t ch = 0; ch < count; ++ch) {
    const float* src = channels[ch];
    // Each channel writes every `count`-th slot from its own start: in stereo, frame 3 of channel
    // 1 lands in out[7].
    std::int32_t* dst = out + ch;
    if (is_float(format)) {
      for (std::size_t i = 0; i < n; ++i, dst += count) std::memcpy(dst, src + i, 4);
    } else {
      quantize_strided(src, dst, count, n, bits);
    }
  }
}

// The frames of the stream one encoder packs. A file packed in slices side
// by side has its header and tag with the first slice and what follows the
// audio with the last; a whole file is both.
struct Slice {
  std::size_t first = 0, frames = 0;
  bool head = true, tail = true;
};

// Wraps one library packing context. The calls go carry() if wanted, begin(), pack_run() as often
// as needed, end(), write_tag() on the head, then close(); pack() covers begin() to end(). The
// library keeps `this` for its output callback, so the object must stay at one address.
class Encoder {
 public:
  Encoder(const WavPackStreamFormat& stream, Slice slice) : stream_(stream), slice_(slice) {}
  ~Encoder() {
    if (context_) WavpackCloseFile(context_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Packs the buffer's frames of the slice.
  void pack(const AudioBuffer& buffer, const AudioMetadata* metadata, ByteView header, bool pad_after_data) {
    begin(metadata, header);
    reserve_output();
    pack_samples(buffer);
    end(pad_after_data);
  }

  // Before the samples: at the head the header and the tag items.
  void begin(const AudioMetadata* metadata, ByteView header) {
    // The order matters: the context is configured first, the header goes in before any samples so
    // that it lands in front of the audio, and the tag items are only collected here until
    // write_tag().
    open();
    if (slice_.head) {
      core::log::debug(kWavPackLogTarget, "WavPack embed: Generated {} bytes of wrapper data",
                 header.size());
      if (!WavpackAddWrapper(context_, const_cast<std::uint8_t*>(header.data()),
                             std::uint32_t(header.size())))
        fail("Failed to add the WavPack header wrapper");
      core::log::debug(kWavPackLogTarget, "WavPack embed: Successfully added generated wrapper data");
      if (carried_) {
        append_carried_items();
      } else if (metadata) {
        append_tag_items(*metadata);
      }
    } else {
      // An empty header keeps the library from writing one of its own here.
      std::uint8_t none = 0;
      if (!WavpackAddWrapper(context_, &none, 0)) fail("Failed to add the WavPack header wrapper");
    }
    if (!WavpackPackInit(context_)) fail("Failed to initialize WavPack packing");
  }

  // The next `groups` frames, interleaved.
  void pack_run(std::int32_t* interleaved, std::size_t groups) {
    if (!WavpackPackSamples(context_, interleaved, std::uint32_t(groups)))
      fail("Failed to pack WavPack samples");
  }

  // After the samples: at the tail the data chunk's pad byte follows the audio.
  void end(bool pad_after_data) {
    // Turns samples still held by the library into blocks. A wrapper added afterwards needs a
    // flush of its own to reach the output.
    if (!WavpackFlushSamples(context_)) fail("Failed to flush WavPack samples");
    if (slice_.tail && carried_ && !carried_->trailer.empty()) {
      if (!WavpackAddWrapper(context_, const_cast<std::uint8_t*>(carried_->trailer.data()),
                             std::uint32_t(carried_->trailer.size())) ||
          !WavpackFlushSamples(context_))
        fail("Failed to add the WavPack header wrapper");
    } else if (slice_.tail && pad_after_data) {
      // The data chunk's pad byte, stored after the audio as a trailing wrapper.
      std::uint8_t zero = 0;
      if (!WavpackAddWrapper(context_, &zero, 1) || !WavpackFlushSamples(context_))
        fail("Failed to add the WavPack header wrapper");
    }
    check_sink();
  }

  // The APEv2 tag of the head's items, after the audio of every slice; into
  // `out` (the head's own output when the file is one slice).
  void write_tag(std::vector<std::uint8_t>& out) {
    // The items sit in the head's context, but the tag must come after the last slice. Output is
    // therefore turned to `out` for this call and back to the encoder's own vector afterwards.
    target_ = &out;
    core::log::debug(kWavPackLogTarget, "WavPack encode: Writing metadata tags to output stream...");
    if (!WavpackWriteTag(context_)) fail("Failed to write the WavPack tag");
    core::log::debug(kWavPackLogTarget, "WavPack encode: WavpackWriteTag() successful");
    target_ = &output_;
    check_sink();
  }

  void close() {
    if (slice_.head)
      core::log::debug(kWavPackLogTarget,
                 "WavPack encode: Final verification - context has {} text tags and {} binary "
                 "tags",
                 WavpackGetNumTagItems(context_), WavpackGetNumBinaryTagItems(context_));
    // The pointer is cleared as the context is closed, so the destructor cannot close it a second
    // time. A write that failed during closing is still reported below.
    WavpackCloseFile(std::exchange(context_, nullptr));
    check_sink();
  }

  std::vector<std::uint8_t>& output() { return output_; }
  // The pointer is borrowed: it must be set before begin(), and its target must live until end()
  // has used the trailer.
  void carry(const WavPackCarried* carried) { carried_ = carried; }

 private:
  void append_carried_items() {
    for (const auto& item : carried_->items) {
      // The library takes the length as an int, so a value over 2^31 - 1 bytes is refused before
      // the cast could turn it negative.
      if (item.value.size() > 0x7FFFFFFF) fail(fmt::format("Failed to add tag '{}'", item.name));
      const char* value = reinterpret_cast<const char*>(item.value.data());
      const bool ok = item.binary
                          ? WavpackAppendBinaryTagItem(context_, item.name.c_str(), value, int(item.value.size()))
                          : WavpackAppendTagItem(context_, item.name.c_str(), value, int(item.value.size()));
      if (!ok) fail(fmt::format("Failed to add tag '{}'", item.name));
    }
  }

  // Called by the library, which is C, so no exception may pass through it. A failed insert is
  // noted in sink_failed_ and answered with 0, and check_sink() raises it once control is back in
  // this class.
  static int sink(void* id, void* data, std::int32_t count) {
    auto* self = static_cast<Encoder*>(id);
    if (!self || !data || count <= 0) return 0;
    try {
      const auto* p = static_cast<const std::uint8_t*>(data);
      self->target_->insert(self->target_->end(), p, p + count);
    } catch (...) {
      self->sink_failed_ = true;
      return 0;
    }
    return 1;
  }

  void check_sink() const {
    if (sink_failed_) throw AudioError("Failed to pack WavPack samples");
  }

  [[noreturn]] void fail(const std::string& what) const {
    // Checked first, so that running out of memory in the sink is not reported under another
    // step's name.
    check_sink();
    std::string reason = context_ ? std::string(WavpackGetErrorMessage(context_)) : std::string();
    if (reason.empty()) throw AudioError(what);
    throw AudioError(fmt::format("{}: {}", what, utf8_lossy(reason)));
  }

  void open() {
    context_ = WavpackOpenFileOutput(&Encoder::sink, this, nullptr);
    if (!context_) throw AudioError("Failed to create WavPack encoder context");
    if (slice_.head) {
      char extension[] = "wv";
      WavpackSetFileInformation(context_, extension, WP_FORMAT_WAV);
    }
    // Every slice announces the whole file's length.
    WavpackConfig config = encoder_config(stream_);
    if (stream_.sample_rate > 0x7FFFFFFFu ||
        !WavpackSetConfiguration64(context_, &config, std::int64_t(stream_.frames), nullptr))
      fail("Failed to set WavPack configuration");
  }

  void append_text(const std::string& name, std::string_view value) {
    if (!WavpackAppendTagItem(context_, name.c_str(), value.data(), int(value.size())))
      fail(fmt::format("Failed to add text tag '{}'", name));
    core::log::trace(kWavPackLogTarget, "Successfully added text tag '{}' with value '{}'", name, value);
  }
  void append_tag_items(const AudioMetadata& md) {
    for (const auto& [key, raw] : md.fields) {
      if (!key.starts_with("TAG_")) continue;
      const std::string name = item_name_for_tag_key(key);
      if (has_zero_byte(name)) throw AudioError("Invalid metadata key");
      const std::string_view value = trim_unicode(raw);
      if (has_zero_byte(value)) throw AudioError("Invalid metadata value");
      if (name.empty() || value.empty()) continue;  // nothing an APEv2 item can hold
      append_text(name, value);
    }
    if (!md.fields.empty()) {
      const std::string xml = metadata_xml_document(kCodecName, md);
      if (has_zero_byte(xml)) throw AudioError("Invalid metadata value");
      append_text("iXML", xml);
    }
    for (const auto& item : wavpack_picture_items(md.pictures)) {
      if (item.value.size() > 0x7FFFFFFF ||
          !WavpackAppendBinaryTagItem(context_, item.name.c_str(), reinterpret_cast<const char*>(item.value.data()),
                                      int(item.value.size())))
        fail(fmt::format("Failed to add picture '{}'", item.name));
      core::log::trace(kWavPackLogTarget, "Successfully added picture '{}'", item.name);
    }
  }

  // Room for the slice at once: lossless packing stays near the raw size,
  // and growing a large buffer would copy it again and again.
  void reserve_output() {
    // A million stereo 16-bit frames are 4,000,000 bytes raw; 62,500 for the 64th part and 65,536
    // fixed make 4,128,036 reserved.
    const std::size_t raw =
        slice_.frames * stream_.channels * (bits_per_sample(stream_.format) / 8);
    const std::size_t want = raw + raw / 64 + (std::size_t(1) << 16);
    output_.reserve(want);
    platform::advise_huge_pages(output_.data(), output_.capacity());
  }

  void pack_samples(const AudioBuffer& buffer) {
    const std::size_t channels = stream_.channels;
    const std::size_t end = slice_.first + slice_.frames;
    std::vector<std::int32_t> run(std::size_t(kGroupsPerRun) * channels);
    std::vector<const float*> from(channels);
    // 10000 frames are packed as 4096, 4096 and 1808; `start` counts from the beginning of the
    // buffer, not of the slice.
    for (std::size_t start = slice_.first; start < end; start += kGroupsPerRun) {
      const std::size_t n = std::min<std::size_t>(kGroupsPerRun, end - start);
      for (std::size_t ch = 0; ch < channels; ++ch) from[ch] = buffer.samples[ch].data() + start;
      interleave_for_packing(stream_.format, from.data(), channels, n, run.data());
      pack_run(run.data(), n);
    }
  }

  const WavPackStreamFormat stream_;
  const Slice slice_;
  WavpackContext* context_ = nullptr;
  const WavPackCarried* carried_ = nullptr;
  std::vector<std::uint8_t> output_;
  std::vector<std::uint8_t>* target_ = &output_;
  bool sink_failed_ = false;
};

// The frames in one block of the library's choosing for this buffer, learnt
// from a stream of silence packed by the same settings; 0 when none shows.
std::size_t library_block_frames(const WavPackStreamFormat& stream) {
  struct Probe {
    std::size_t frames = 0;
  } probe;
  // Bytes 20 to 23 of a block header hold its frame count, low byte first. The first nonzero count
  // is kept, and the output itself is dropped while success is reported to the library.
  auto sink = [](void* id, void* data, std::int32_t count) -> int {
    auto* p = static_cast<Probe*>(id);
    const auto* b = static_cast<const std::uint8_t*>(data);
    if (count >= 32 && p->frames == 0)
      p->frames = std::size_t(b[20]) | (std::size_t(b[21]) << 8) | (std::size_t(b[22]) << 16) |
                  (std::size_t(b[23]) << 24);
    return 1;
  };
  WavpackContext* c = WavpackOpenFileOutput(sink, &probe, nullptr);
  if (!c) return 0;
  WavpackConfig config = encoder_config(stream);
  // At most 2^20 frames of silence, or 256 runs, are packed; the loop stops at the first block
  // that comes out.
  constexpr std::size_t kLimit = std::size_t(1) << 20;
  if (WavpackSetConfiguration64(c, &config, std::int64_t(kLimit), nullptr) && WavpackPackInit(c)) {
    std::vector<std::int32_t> zeros(std::size_t(kGroupsPerRun) * stream.channels, 0);
    for (std::size_t done = 0; probe.frames == 0 && done < kLimit; done += kGroupsPerRun)
      if (!WavpackPackSamples(c, zeros.data(), kGroupsPerRun)) break;
  }
  WavpackCloseFile(c);
  return probe.frames;
}

// The slices a stream is packed in: one, or, for a long stream on a pool of
// several workers, slices of whole blocks of at least `slice_frames` frames.
// Whatever packs the stream cuts it the same way, so that it gives the same
// bytes.
std::vector<Slice> plan_slices(const WavPackStreamFormat& stream, std::size_t slice_frames) {
  const std::size_t frames = std::size_t(stream.frames);
  const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::vector<Slice> slices;
  // A stream shorter than two minimum slices is not cut, and neither is one on a single worker;
  // the probe stream is packed only past this test.
  if (workers > 1 && frames >= 2 * std::max<std::size_t>(slice_frames, 1)) {
    // Slices of whole blocks, so the blocks fall where one encoder puts them.
    const std::size_t block = std::max<std::size_t>(library_block_frames(stream), 1);
    // With 4 workers, 1,000,000 frames, slices of at least 100,000 and blocks of, say, 24,000: an
    // eighth is 125,000, which rounded up to six blocks makes 144,000. That gives six full slices
    // and one of 136,000.
    std::size_t per = std::max(slice_frames, (frames + workers * 2 - 1) / (workers * 2));
    per = (per + block - 1) / block * block;
    for (std::size_t first = 0; first < frames; first += per)
      slices.push_back({first, std::min(per, frames - first), false, false});
  }
  if (slices.size() < 2) slices.assign(1, Slice{0, frames, true, true});
  slices.front().head = true;
  slices.back().tail = true;
  return slices;
}

// The file in pieces to be joined in order: the audio of each slice, then
// the tag (empty without metadata).
std::vector<std::vector<std::uint8_t>> encode_pieces(const AudioBuffer& buffer,
                                                     const AudioMetadata* metadata,
                                                     std::size_t slice_frames) {
  bool pad_after_data = false;
  static const AudioMetadata kNone;
  // Our own header even without metadata: the library's lacks parts of the
  // float format that readers expect.
  const std::vector<std::uint8_t> header =
      wavpack_header_wrapper(buffer, metadata ? *metadata : kNone, &pad_after_data);

  const std::vector<Slice> slices = plan_slices(format_of(buffer), slice_frames);

  // Each task touches only its own index in both vectors, so the parallel packing needs no lock.
  // Exceptions are kept as text, and the error of the lowest slice is thrown after all have
  // finished.
  std::vector<std::unique_ptr<Encoder>> encoders(slices.size());
  std::vector<std::string> errors(slices.size());
  auto pack = [&](std::size_t k) {
    try {
      encoders[k] = std::make_unique<Encoder>(format_of(buffer), slices[k]);
      encoders[k]->pack(buffer, k == 0 ? metadata : nullptr, header, pad_after_data);
    } catch (const std::exception& e) {
      errors[k] = e.what();
    }
  };
  if (slices.size() == 1)
    pack(0);
  else
    tbb::parallel_for(std::size_t(0), slices.size(), pack);
  for (const auto& e : errors)
    if (!e.empty()) throw AudioError(e);

  std::vector<std::vector<std::uint8_t>> pieces;
  for (std::size_t k = 0; k < slices.size(); ++k) {
    // An encoder numbers its blocks from zero. For a slice starting at frame 144,000, a block at
    // 24,000 moves to 168,000; slice 0 is already in place.
    pieces.push_back(std::move(encoders[k]->output()));
    if (k > 0 && !shift_wavpack_blocks(pieces.back(), slices[k].first))
      throw AudioError("Failed to pack WavPack samples");
  }
  // The last piece is the tag's. With one slice, the tag is appended to the audio instead and this
  // piece stays empty.
  pieces.emplace_back();
  if (metadata) encoders[0]->write_tag(slices.size() == 1 ? pieces.front() : pieces.back());
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  core::log::debug(kWavPackLogTarget, "WavPack encode: After flush, output buffer has {} bytes", total);
  for (auto& e : encoders) e->close();
  return pieces;
}

// Establishes what packing relies on without checking again: a buffer with at least one frame, as
// many sample vectors as channels, and later vectors exactly as long as frames() says.
void check_buffer(const AudioBuffer* buffer) {
  if (!buffer) throw AudioError(kNoBufferError);
  if (buffer->samples.empty() || buffer->samples.front().empty())
    throw AudioError("Empty audio buffer provided");
  if (buffer->samples.size() != buffer->channels)
    throw AudioError("Mismatch between channel count and data channels");
  const std::size_t frames = buffer->frames();
  for (std::size_t c = 1; c < buffer->samples.size(); ++c)
    if (buffer->samples[c].size() != frames)
      throw AudioError(fmt::format("Channel {} has {} samples, expected {}", c,
                                   buffer->samples[c].size(), frames));
}

}  // namespace

// Speaker bits as in a WAVE header: one channel is front centre (4), two are front left and right
// (3), and 3 to 18 take the lowest bits, so 6 gives 63. Other counts give 0, which assigns no
// speakers.
std::uint32_t wavpack_channel_mask(std::uint16_t channels) {
  if (channels == 1) return 4;
  if (channels == 2) return 3;
  if (channels >= 3 && channels <= 18) return (1u << channels) - 1;
  return 0;
}

std::vector<std::uint8_t> wavpack_header_wrapper(const AudioBuffer& buffer,
                                                 const AudioMetadata& md, bool* pad_after_data) {
  return wavpack_header_wrapper(format_of(buffer), md, pad_after_data);
}

// Chunks are listed as bext, iXML, LIST, each only when the metadata has keys for it. The result
// depends on the stream's frame count but not on its samples, so the header can be made before any
// audio arrives.
std::vector<std::uint8_t> wavpack_header_wrapper(const WavPackStreamFormat& stream,
                                                 const AudioMetadata& md, bool* pad_after_data) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
  if (has_key_prefix(md, "BEXT_")) {
    chunks.emplace_back("bext", bext_chunk(md));
    core::log::debug(kWavPackLogTarget, "Created bext chunk: {} bytes", chunks.back().second.size());
  }
  if (!md.fields.empty()) {
    const std::string xml = metadata_xml_document(kCodecName, md);
    ByteView b = bytes_of(xml);
    chunks.emplace_back("iXML", std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  if (has_key_prefix(md, "INFO_")) {
    chunks.emplace_back("LIST", wavpack_list_info_chunk(md));
    core::log::debug(kWavPackLogTarget, "Created LIST INFO chunk: {} bytes",
               chunks.back().second.size());
  }
  WavHeaderLayout layout;
  layout.channels = stream.channels;
  layout.sample_rate = stream.sample_rate;
  layout.format = stream.format;
  layout.channel_mask = wavpack_channel_mask(stream.channels);
  layout.frames = stream.frames;
  WavHeader header = build_wav_header(layout, chunks);
  core::log::debug(kWavPackLogTarget, "Generated WAV wrapper: {} bytes", header.bytes.size());
  if (pad_after_data) *pad_after_data = header.pad_after_data;
  return std::move(header.bytes);
}

std::vector<std::uint8_t> encode_wavpack(const AudioBuffer* buffer, const AudioMetadata* metadata,
                                         std::size_t slice_frames) {
  check_buffer(buffer);
  auto pieces = encode_pieces(*buffer, metadata, slice_frames);
  std::vector<std::uint8_t> out = std::move(pieces.front());
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  out.reserve(total);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    out.insert(out.end(), pieces[k].begin(), pieces[k].end());
    std::vector<std::uint8_t>().swap(pieces[k]);
  }
  return out;
}

void encode_wavpack_to_file(const AudioBuffer* buffer, const AudioMetadata* metadata,
                            const std::string& path) {
  check_buffer(buffer);
  const auto pieces = encode_pieces(*buffer, metadata, kWavPackEncodeSliceFrames);
  // The spans only point into `pieces`, which must live until the write is done; the slices are
  // not joined in memory here.
  std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
  write_file_pieces(path, spans);
}

}  // namespace orvane::audio

namespace orvane::audio {

// The slices are packed one after another by encoders of their own, as
// encode_wavpack packs them side by side; the first encoder stays open for
// the tag, written after the last slice.
struct WavPackStreamWriter::Impl {
  // finish() sets fd to -1, so this closes the file only when the writer is dropped early. What
  // was written stays on disk for the caller to remove.
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  // The blocks the encoder has handed out so far go to the file, moved to
  // their slice's place in the stream.
  void drain(Encoder& encoder, std::size_t slice) {
    // The vector is cleared after each write, so every block is shifted and written just once. It
    // must hold whole blocks at this point, or the shift fails.
    auto& out = encoder.output();
    if (slice > 0 && !shift_wavpack_blocks(out, slices[slice].first))
      throw AudioError("Failed to pack WavPack samples");
    write_fd_bytes(fd, out);
    out.clear();
  }
  Encoder& encoder() { return current ? *current : *head; }
  // Packs the frames gathered so far; ends the slice once it is complete
  // and starts the next one.
  void pack_filled() {
    if (filled == 0) return;
    encoder().pack_run(run.data(), filled);
    packed += filled;
    filled = 0;
    drain(encoder(), slice);
    const Slice& s = slices[slice];
    if (packed < s.first + s.frames) return;
    // The end may bring out more blocks, hence the second drain. Later encoders are closed, but
    // the head stays open for the tag.
    encoder().end(pad_after_data);
    drain(encoder(), slice);
    if (current) current->close();
    current.reset();
    if (++slice == slices.size()) return;
    current = std::make_unique<Encoder>(stream, slices[slice]);
    current->carry(carried);
    current->begin(nullptr, {});
    drain(*current, slice);
  }
  // Frames that still fit the current run of the current slice.
  std::size_t room() const {
    // A run ends after 4096 frames or at the slice's end, whichever is first. With the slice
    // ending at 10,000, 8192 packed and 1000 filled, 808 still fit. The index is clamped because
    // `slice` equals the slice count once the last one is done.
    const Slice& s = slices[std::min(slice, slices.size() - 1)];
    const std::size_t run_end = std::min(s.first + s.frames, std::size_t(packed) + kGroupsPerRun);
    return run_end - std::size_t(packed) - filled;
  }

  WavPackStreamFormat stream;
  std::vector<Slice> slices;
  std::size_t slice = 0;
  std::unique_ptr<Encoder> head;     // the first slice's, which writes the tag
  std::unique_ptr<Encoder> current;  // a later slice's
  bool with_metadata = false;
  bool pad_after_data = false;
  const WavPackCarried* carried = nullptr;
  int fd = -1;
  std::vector<std::int32_t> run;  // the frames of the next call to the library, interleaved
  std::size_t filled = 0;
  // Between successful calls to write(), `written` equals `packed` plus `filled`.
  std::uint64_t packed = 0, written = 0;
};

WavPackStreamWriter::WavPackStreamWriter(const std::string& path, const WavPackStreamFormat& format,
                                         const AudioMetadata* metadata, std::size_t slice_frames,
                                         const WavPackCarried* carried)
    : impl_(std::make_unique<Impl>()) {
  if (format.channels == 0 || format.frames == 0) throw AudioError("Empty audio buffer provided");
  Impl& m = *impl_;
  m.stream = format;
  m.slices = plan_slices(format, slice_frames);
  m.carried = carried;
  static const AudioMetadata kNone;
  const std::vector<std::uint8_t> header =
      carried ? carried->header : wavpack_header_wrapper(format, metadata ? *metadata : kNone, &m.pad_after_data);
  m.with_metadata = carried ? !carried->items.empty() : metadata != nullptr;
  m.run.resize(std::size_t(kGroupsPerRun) * format.channels);
  // An existing file is emptied, and O_NOFOLLOW makes the open fail when the path's last part is a
  // symbolic link.
  m.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (m.fd < 0) throw_system_error(errno);
  m.head = std::make_unique<Encoder>(format, m.slices.front());
  m.head->carry(carried);
  m.head->begin(metadata, header);
  m.drain(*m.head, 0);
}

WavPackStreamWriter::~WavPackStreamWriter() = default;

void WavPackStreamWriter::write(const float* const* channels, std::size_t frames) {
  Impl& m = *impl_;
  // `written` never exceeds the total, so the subtraction cannot wrap. A call with too many frames
  // is refused before any of them is taken.
  if (frames > m.stream.frames - m.written)
    throw AudioError(fmt::format("WavPack stream given more than its {} frames", m.stream.frames));
  const std::size_t count = m.stream.channels;
  std::vector<const float*> from(count);
  // The frames of a call need not match the runs. Two writes of 3000 into a long slice fill 3000,
  // then 1096 to complete a run of 4096, which is packed, and leave 1904 for the next.
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(m.room(), frames - done);
    for (std::size_t ch = 0; ch < count; ++ch) from[ch] = channels[ch] + done;
    interleave_for_packing(m.stream.format, from.data(), count, n, m.run.data() + m.filled * count);
    m.filled += n;
    done += n;
    if (m.room() == 0) m.pack_filled();
  }
  m.written += frames;
}

void WavPackStreamWriter::finish() {
  Impl& m = *impl_;
  // With all frames written, the last run was packed and every slice ended inside write(), so only
  // the tag is left.
  if (m.written != m.stream.frames)
    throw AudioError(
        fmt::format("WavPack stream ended after {} of its {} frames", m.written, m.stream.frames));
  if (m.with_metadata) {
    // The head's vector was emptied by its last drain, so after this call it holds the tag alone.
    m.head->write_tag(m.head->output());
    write_fd_bytes(m.fd, m.head->output());
    m.head->output().clear();
  }
  m.head->close();
  // Synced before closing, so that a caller can rename the file over another with its contents
  // already on disk.
  if (::fsync(m.fd) != 0) throw_system_error(errno);
  // fd is reset before the close, so the destructor does not close the same number again if this
  // one fails.
  const int fd = std::exchange(m.fd, -1);
  if (::close(fd) != 0) throw_system_error(errno);
}

}  // namespace orvane::audio
