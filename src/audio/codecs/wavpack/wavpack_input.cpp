/*
 * Decodes WavPack audio held in memory or in a mapped file into one float array per channel. An
 * input owns the byte stream and the library context that reads it through the callback table
 * below, so the stream must outlive the context. Once open, a layout check rejects unusable
 * formats, and the samples go out as a whole buffer, as runs handed to a callback, or as frames
 * written where the caller says. The three share the context's read position, go through the same
 * conversion to planar floats and turn failed block checksums into an error. The whole-buffer path
 * may cut a long stream into slices, each with a reader of its own.
 */
#include "audio/codecs/wavpack/wavpack_input.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_error.h"
#include "platform/memory_advice.h"

namespace orvane::audio {

namespace {

// Read the APEv2 tag, keep the stored header available, floats at +-1.0.
constexpr int kOpenFlags = OPEN_TAGS | OPEN_WRAPPER | OPEN_NORMALIZE;
// The audio alone.
constexpr int kAudioFlags = OPEN_NORMALIZE;
// This limit holds up to 256 channels, where 4096 groups make exactly 1048576 samples; with more
// channels the sample limit below takes over.
constexpr std::uint32_t kGroupsPerCall = 4096;
// Interleaved samples asked for per call at most, however many channels.
constexpr std::size_t kMaxSamplesPerCall = 1u << 20;

// Mapped pages dropped behind a reader, a step at a time, the last few
// megabytes kept for the library's small steps back.
constexpr std::int64_t kReleaseStep = std::int64_t(16) << 20;
// A release waits until step plus lag, 20 MiB, lie behind the reader, then drops all but the last
// 4 MiB.
constexpr std::int64_t kReleaseLag = std::int64_t(4) << 20;

// The id is the pointer that open() gives the library, so the cast returns the same stream object.
MemoryStream* stream_of(void* id) { return static_cast<MemoryStream*>(id); }

// Copies what is left when fewer bytes remain than asked for, and returns 0 at the end. The
// position may lie past the end, since seeking doesn't bound it, so that is checked before the
// subtraction.
std::int32_t read_bytes(void* id, void* data, std::int32_t count) {
  MemoryStream* s = stream_of(id);
  const auto len = std::int64_t(s->bytes.size());
  if (count <= 0 || s->pos >= len) return 0;
  const std::int64_t n = std::min<std::int64_t>(count, len - s->pos);
  // Without this the mark would stay ahead of the reader, and the pages read again would not be
  // dropped.
  if (s->pos < s->released) s->released = s->pos;  // a step back: drop from here on
  std::memcpy(data, s->bytes.data() + s->pos, std::size_t(n));
  s->pos += n;
  if (s->map && s->pos - s->released >= kReleaseStep + kReleaseLag) {
    // With the mark at 0 and the position at 20 MiB, the first 16 MiB go and the mark moves there;
    // the next release comes at 36 MiB.
    const std::int64_t upto = s->pos - kReleaseLag;
    s->map->release(std::size_t(s->released), std::size_t(upto - s->released));
    s->released = upto;
  }
  return std::int32_t(n);
}

// Input is read-only: the table needs an entry here, and it reports zero bytes written.
std::int32_t write_bytes(void*, void*, std::int32_t) { return 0; }

std::int64_t get_pos(void* id) { return stream_of(id)->pos; }

// A position past the end is accepted, as with ordinary files; the next read then returns 0.
int set_pos_abs(void* id, std::int64_t pos) {
  if (pos < 0) return -1;
  stream_of(id)->pos = pos;
  return 0;
}

// Resolves the offset against start, position or end: -32 from the end of a 100-byte stream gives
// 68. An unknown mode fails and leaves the position as it was.
int set_pos_rel(void* id, std::int64_t delta, int mode) {
  MemoryStream* s = stream_of(id);
  std::int64_t base = 0;
  switch (mode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->pos; break;
    case SEEK_END: base = std::int64_t(s->bytes.size()); break;
    default: return -1;
  }
  // Tested before the sum is stored, so the position stays non-negative; the second half compares
  // by subtraction because the addition itself could overflow.
  if ((delta < 0 && base + delta < 0) ||
      (delta > 0 && base > std::numeric_limits<std::int64_t>::max() - delta))
    return -1;
  s->pos = base + delta;
  return 0;
}

// The byte just read goes back: in memory that is a step back.
int push_back_byte(void* id, int c) {
  MemoryStream* s = stream_of(id);
  // At the start, or past the end, no byte of the stream was just read, so there is nothing to
  // give back. The byte itself is not stored anywhere.
  if (s->pos <= 0 || s->pos > std::int64_t(s->bytes.size())) return EOF;
  --s->pos;
  return c;
}

std::int64_t get_length(void* id) { return std::int64_t(stream_of(id)->bytes.size()); }
int can_seek(void*) { return 1; }
int truncate_here(void*) { return -1; }
// Nothing to release: the stream belongs to the WavPackInput, which frees it after the context is
// closed.
int close_stream(void*) { return 0; }

// The entries must follow the member order of the library's struct. The table holds no state of
// its own, so parallel readers share it and differ in the id they pass.
WavpackStreamReader64 g_memory_reader = {read_bytes,  write_bytes,    get_pos,
                                         set_pos_abs, set_pos_rel,    push_back_byte,
                                         get_length,  can_seek,       truncate_here,
                                         close_stream};

}  // namespace

WavPackInput WavPackInput::open_path(const std::string& path) {
  // A C string would end at the nul byte and name a different file, so such a path is refused
  // before anything is opened.
  if (auto z = path.find('\0'); z != std::string::npos)
    throw AudioError(
        fmt::format("Invalid filename: nul byte found in provided data at position: {}", z));
  WavPackInput in;
  try {
    in.map_ = std::make_unique<MappedFile>(path);
  } catch (const AudioError& e) {
    throw AudioError(fmt::format("Failed to open WavPack file: {}", e.what()));
  }
  in.open(in.map_->bytes(), kOpenFlags);
  // Set after open() because that is what creates the stream; until then reads release no pages.
  in.stream_->map = in.map_.get();
  return in;
}

// The bytes are not mapped here, so the stream has no map and releases nothing. They must stay in
// place as long as the input lives.
WavPackInput WavPackInput::open_bytes(ByteView bytes) {
  WavPackInput in;
  in.open(bytes, kOpenFlags);
  return in;
}

// Leaves out the tag and the stored header, which the slice readers have no use for.
WavPackInput WavPackInput::open_audio(ByteView bytes) {
  WavPackInput in;
  in.open(bytes, kAudioFlags);
  return in;
}

void WavPackInput::open(ByteView bytes, int flags) {
  // On the heap because the library keeps this address: moving the input moves the pointer and
  // leaves the stream where it is.
  stream_ = std::make_unique<MemoryStream>(MemoryStream{bytes, 0});
  char error[80] = {};
  // The null after the stream means no correction file. On failure the context stays null, so the
  // destructor closes nothing while the exception passes.
  context_ = WavpackOpenFileInputEx64(&g_memory_reader, stream_.get(), nullptr, error, flags, 0);
  if (!context_) {
    // The library's message is measured within the array's 80 bytes, so it need not be terminated
    // to be read.
    std::string_view reason(error, ::strnlen(error, sizeof error));
    throw AudioError(fmt::format("Failed to open WavPack file: {}", utf8_lossy(reason)));
  }
}

// The source's context becomes null, so its destructor does not close the one taken over.
WavPackInput::WavPackInput(WavPackInput&& other) noexcept
    : map_(std::move(other.map_)),
      stream_(std::move(other.stream_)),
      context_(std::exchange(other.context_, nullptr)) {}

WavPackInput::~WavPackInput() {
  // Runs before the members are destroyed, so the stream and the mapping still exist while the
  // library closes.
  if (context_) WavpackCloseFile(context_);
}

// Reads the format and throws for what the decoder can't represent. A zero channel count must be
// caught here, as later code divides by it.
WavPackLayout wavpack_layout(WavpackContext* c) {
  WavPackLayout l;
  const int channels = WavpackGetNumChannels(c);
  if (channels <= 0 || channels > 0xFFFF || WavpackGetSampleRate(c) == 0)
    throw AudioError("Invalid WavPack file: zero channels or sample rate");
  l.channels = std::uint16_t(channels);
  l.sample_rate = WavpackGetSampleRate(c);
  l.bytes_per_sample = WavpackGetBytesPerSample(c);
  l.is_float = (WavpackGetMode(c) & MODE_FLOAT) != 0;
  // The float flag is tested first, since 4 bytes alone could mean float or 32-bit integer.
  if (l.is_float) {
    if (l.bytes_per_sample != 4)
      throw AudioError(
          fmt::format("Unsupported WavPack float width: {} bytes", l.bytes_per_sample));
    l.format = SampleFormat::Float32;
    return l;
  }
  switch (l.bytes_per_sample) {
    case 1: l.format = SampleFormat::Int8; break;
    case 2: l.format = SampleFormat::Int16; break;
    case 3: l.format = SampleFormat::Int24; break;
    case 4: l.format = SampleFormat::Int32; break;
    default:
      throw AudioError(
          fmt::format("Unsupported WavPack sample width: {} bytes", l.bytes_per_sample));
  }
  return l;
}

namespace {

// Converts `groups` interleaved sample groups into each channel's place.
void store_groups(const std::int32_t* interleaved, std::size_t groups, const WavPackLayout& l,
                  float* const* out) {
  const std::size_t channels = l.channels;
  // One over the integer full scale: for 2 bytes 1/32768, so -32768 becomes -1.0 and 16384 becomes
  // 0.5. Float streams don't use it.
  const float scale = 1.0f / float(std::uint64_t(1) << (8 * l.bytes_per_sample - 1));
  for (std::size_t ch = 0; ch < channels; ++ch) {
    float* dst = out[ch];
    const std::int32_t* src = interleaved + ch;
    if (l.is_float) {
      // The library returns floats as bit patterns in the integer slots, so the bits are copied; a
      // numeric conversion would give wrong values.
      for (std::size_t i = 0; i < groups; ++i, src += channels) std::memcpy(dst + i, src, 4);
    } else if (channels == 2) {
      // Gives what the general loop below gives, with the stride fixed at two.
      for (std::size_t i = 0; i < groups; ++i) dst[i] = float(src[2 * i]) * scale;
    } else {
      for (std::size_t i = 0; i < groups; ++i, src += channels) dst[i] = float(*src) * scale;
    }
  }
}

// Two channels get 4096 groups, 65535 channels get 16. The result is at least 1, so a call can
// make progress.
std::uint32_t groups_per_call(std::size_t channels) {
  return std::uint32_t(std::max<std::size_t>(
      1, std::min<std::size_t>(kGroupsPerCall, kMaxSamplesPerCall / channels)));
}

[[noreturn]] void throw_damaged(int errors) {
  throw AudioError(
      fmt::format("WavPack data is damaged: {} block(s) failed their checksum", errors));
}

[[noreturn]] void throw_ends_early(std::uint64_t taken, std::uint64_t announced) {
  throw AudioError(fmt::format(
      "WavPack data ends early: {} of {} samples per channel decoded", taken, announced));
}

// Unpacks the stream run by run: dest(got) gives each channel's place for
// the next `got` frames, done(got) follows once they are written there and
// returns false to end the unpacking there, unchecked. A
// stream that ends before its announced length, or any block that fails its
// checksum, is an error: the audio would be wrong.
template <class Dest, class Done>
void unpack_runs(WavpackContext* c, const WavPackLayout& l, Dest&& dest, Done&& done) {
  const std::size_t channels = l.channels;
  const std::int64_t announced = WavpackGetNumSamples64(c);  // -1 when unknown
  const std::uint32_t per_call = groups_per_call(channels);
  std::vector<std::int32_t> interleaved(std::size_t(per_call) * channels);
  std::uint64_t taken = 0;
  while (announced < 0 || taken < std::uint64_t(announced)) {
    std::uint32_t want = per_call;
    // Keeps the last call within the announced length: 10000 frames are asked for as 4096, 4096
    // and 1808.
    if (announced >= 0) want = std::uint32_t(std::min<std::uint64_t>(want, announced - taken));
    const std::uint32_t got = WavpackUnpackSamples(c, interleaved.data(), want);
    if (got == 0) break;
    // The places are requested after decoding, because the library may return fewer frames than
    // asked for.
    store_groups(interleaved.data(), got, l, dest(got));
    if (!done(got)) return;
    taken += got;
  }

  // Checksums come first, so a stream that is both damaged and short is reported as damaged.
  if (const int errors = WavpackGetNumErrors(c); errors > 0) throw_damaged(errors);
  if (announced >= 0 && taken < std::uint64_t(announced)) throw_ends_early(taken, std::uint64_t(announced));
}

}  // namespace

namespace {

AudioBuffer empty_buffer(const WavPackLayout& l) {
  AudioBuffer out;
  out.sample_rate = l.sample_rate;
  out.channels = l.channels;
  out.sample_format = l.format;
  out.samples.assign(l.channels, {});
  return out;
}

// One reader front to back; also for streams of unknown length.
AudioBuffer unpack_in_order(WavpackContext* c, const WavPackLayout& l, std::int64_t announced,
                            std::uint64_t stream_bytes) {
  const std::size_t channels = l.channels;
  AudioBuffer out = empty_buffer(l);
  // The announced total is only a hint: room is reserved for at most as many
  // frames as the stream has bytes, and the vectors grow with what decodes.
  if (announced > 0) {
    // A 1000-byte stream that announces a billion frames reserves room for 1000 per channel.
    const std::uint64_t reserve = std::min<std::uint64_t>(std::uint64_t(announced), stream_bytes);
    for (auto& ch : out.samples) {
      ch.reserve(std::size_t(reserve));
      platform::advise_huge_pages(ch.data(), std::size_t(reserve) * sizeof(float));
    }
  }
  std::vector<float*> tails(channels);
  unpack_runs(
      c, l,
      [&](std::uint32_t got) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
          auto& v = out.samples[ch];
          const std::size_t at = v.size();
          // Growing may move the vector, so its write pointer is taken anew for each run.
          v.resize(at + got);
          tails[ch] = v.data() + at;
        }
        return tails.data();
      },
      [](std::uint32_t) { return true; });
  return out;
}

// The sample format is not compared because it follows from the width and the float flag.
bool same_layout(const WavPackLayout& a, const WavPackLayout& b) {
  return a.channels == b.channels && a.sample_rate == b.sample_rate &&
         a.bytes_per_sample == b.bytes_per_sample && a.is_float == b.is_float;
}

// What one slice's reader found.
struct SliceResult {
  std::uint64_t end = 0;  // the frame after the last one decoded
  int checksum_errors = 0;
  // When set, the caller throws it and ignores the other two fields.
  std::string error;
};

// Frames [first, last) by a reader of its own over the same bytes.
SliceResult unpack_slice(ByteView bytes, const WavPackLayout& l, std::uint64_t total,
                         std::uint64_t first, std::uint64_t last, AudioBuffer& out) {
  SliceResult r;
  // If seeking or the first unpacking fails, the end stays at the slice's start, which the caller
  // recognises as a stream that ends early.
  r.end = first;
  // A separate context keeps decoder state apart; slices share the input bytes and write to
  // disjoint frame ranges of the output, so no lock is needed.
  WavPackInput part = WavPackInput::open_audio(bytes);
  WavpackContext* c = part.context();
  // The channels were sized from the first reader's layout and total, so a reader that sees others
  // must not write into them.
  if (!same_layout(wavpack_layout(c), l) || WavpackGetNumSamples64(c) != std::int64_t(total)) {
    r.error = "WavPack data is damaged: its readers disagree on its format";
    return r;
  }
  if (first > 0 && !WavpackSeekSample64(c, std::int64_t(first))) {
    r.checksum_errors = WavpackGetNumErrors(c);
    return r;  // no block holds the slice's first frame: the stream ends early
  }
  const std::size_t channels = l.channels;
  const std::uint32_t per_call = groups_per_call(channels);
  std::vector<std::int32_t> interleaved(std::size_t(per_call) * channels);
  std::vector<float*> places(channels);
  while (r.end < last) {
    // Stopping at the slice's end keeps this reader out of frames another one is writing.
    const auto want = std::uint32_t(std::min<std::uint64_t>(per_call, last - r.end));
    const std::uint32_t got = WavpackUnpackSamples(c, interleaved.data(), want);
    if (got == 0) break;
    for (std::size_t ch = 0; ch < channels; ++ch) places[ch] = out.samples[ch].data() + r.end;
    store_groups(interleaved.data(), got, l, places.data());
    r.end += got;
  }
  r.checksum_errors = WavpackGetNumErrors(c);
  return r;
}

// The stream cut into slices decoded side by side into channels sized from
// its announced length.
AudioBuffer unpack_in_slices(ByteView bytes, const WavPackLayout& l, std::uint64_t total,
                             std::size_t count) {
  AudioBuffer out = empty_buffer(l);
  // Finished before any slice starts, since the slices write through raw pointers and can't grow
  // the channels.
  tbb::parallel_for(std::size_t(0), out.samples.size(), [&](std::size_t ch) {
    platform::allocate_channel_samples(out.samples[ch], std::size_t(total));
  });
  std::vector<SliceResult> results(count);
  tbb::parallel_for(std::size_t(0), count, [&](std::size_t k) {
    // Neighbours compute their common boundary by the same formula, so no frame is skipped or done
    // twice: 10 frames in 3 slices give 0-3, 3-6 and 6-10.
    const std::uint64_t first = total * k / count, last = total * (k + 1) / count;
    try {
      results[k] = unpack_slice(bytes, l, total, first, last, out);
    } catch (const std::exception& e) {
      // Kept as text and thrown after all slices are done, so the error reported is that of the
      // earliest slice, whichever failed first in time.
      results[k].error = e.what();
    }
  });
  int errors = 0;
  for (const auto& r : results) {
    if (!r.error.empty()) throw AudioError(r.error);
    errors += r.checksum_errors;
  }
  if (errors > 0) throw_damaged(errors);
  // The first slice that fell short tells where the audio stops; its end counts from the start of
  // the stream, not of the slice.
  for (std::size_t k = 0; k < count; ++k)
    if (results[k].end < total * (k + 1) / count) throw_ends_early(results[k].end, total);
  return out;
}

}  // namespace

// Expects an input not yet unpacked: the in-order path goes on from the context's position but
// checks against the whole length. The sliced path leaves that context where it is.
AudioBuffer unpack_wavpack(const WavPackInput& input, std::size_t slice_frames) {
  WavpackContext* c = input.context();
  const WavPackLayout l = wavpack_layout(c);
  const std::int64_t announced = WavpackGetNumSamples64(c);  // -1 when unknown
  const ByteView bytes = input.bytes();
  // Slices need the length up front, so only a length the stream's size
  // makes plausible (a bogus header must not size the channels) is trusted.
  const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  // A slice size of 0 would divide by zero below.
  slice_frames = std::max<std::size_t>(slice_frames, 1);
  // Up to about 16 frames per byte count as plausible, so a 1000000-byte stream may be sliced up
  // to about 16 million frames. Unknown lengths, implausible ones and a single worker go in order.
  if (announced > 0 && workers > 1 && std::uint64_t(announced) / 16 <= bytes.size() &&
      std::uint64_t(announced) >= 2 * std::uint64_t(slice_frames)) {
    // With 5000000 frames, slices of 1000000 and 2 workers, this gives min(5, 4) = 4 slices of
    // 1250000. The conditions above ensure at least two.
    const std::size_t count =
        std::min<std::size_t>(std::size_t(std::uint64_t(announced) / slice_frames), workers * 2);
    return unpack_in_slices(bytes, l, std::uint64_t(announced), count);
  }
  return unpack_in_order(c, l, announced, bytes.size());
}

// Hands out the audio run by run without holding it all. The pointers given to the callback are
// reused by the next run, so it must copy what it wants to keep.
void unpack_wavpack_runs(WavpackContext* c, const DecodedRun& run, const DecodedStop& stop) {
  const WavPackLayout l = wavpack_layout(c);
  std::vector<std::vector<float>> buffers(l.channels);
  std::vector<float*> places(l.channels);
  unpack_runs(
      c, l,
      [&](std::uint32_t got) {
        for (std::size_t ch = 0; ch < buffers.size(); ++ch) {
          buffers[ch].resize(got);
          places[ch] = buffers[ch].data();
        }
        return places.data();
      },
      [&](std::uint32_t got) {
        run(places.data(), got);
        // Asked after each delivered run; an empty stop function means going on to the end.
        // Stopping skips the checksum and length checks.
        return !(stop && stop());
      });
}

// Continues where the context stands, so repeated calls walk through the stream. Each channel
// needs room for the requested frames. A return below that count means the stream gave no more,
// which is not an error here.
std::size_t unpack_wavpack_frames(WavpackContext* c, const WavPackLayout& l, float* const* out,
                                  std::size_t frames) {
  const std::size_t channels = l.channels;
  const std::uint32_t per_call = groups_per_call(channels);
  std::vector<std::int32_t> interleaved(std::size_t(per_call) * channels);
  std::vector<float*> places(channels);
  std::size_t done = 0;
  while (done < frames) {
    const auto want = std::uint32_t(std::min<std::size_t>(per_call, frames - done));
    const std::uint32_t got = WavpackUnpackSamples(c, interleaved.data(), want);
    if (got == 0) break;
    for (std::size_t ch = 0; ch < channels; ++ch) places[ch] = out[ch] + done;
    store_groups(interleaved.data(), got, l, places.data());
    done += got;
  }
  // The library's count covers the whole context, so after one damaged block later calls throw as
  // well. The samples are already written by then.
  if (const int errors = WavpackGetNumErrors(c); errors > 0) throw_damaged(errors);
  return done;
}

}  // namespace orvane::audio
