#include "audio/codecs/wavpack/wavpack_input.h"

#include <fmt/format.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_error.h"
#include "audio/io/memory_advice.h"

namespace orvane::audio {

namespace {

// Read the APEv2 tag, keep the stored header available, floats at +-1.0.
constexpr int kOpenFlags = OPEN_TAGS | OPEN_WRAPPER | OPEN_NORMALIZE;
constexpr std::uint32_t kGroupsPerCall = 4096;
// Interleaved samples asked for per call at most, however many channels.
constexpr std::size_t kMaxSamplesPerCall = 1u << 20;

MemoryStream* stream_of(void* id) { return static_cast<MemoryStream*>(id); }

std::int32_t read_bytes(void* id, void* data, std::int32_t count) {
  MemoryStream* s = stream_of(id);
  const auto len = std::int64_t(s->bytes.size());
  if (count <= 0 || s->pos >= len) return 0;
  const std::int64_t n = std::min<std::int64_t>(count, len - s->pos);
  std::memcpy(data, s->bytes.data() + s->pos, std::size_t(n));
  s->pos += n;
  return std::int32_t(n);
}

std::int32_t write_bytes(void*, void*, std::int32_t) { return 0; }

std::int64_t get_pos(void* id) { return stream_of(id)->pos; }

int set_pos_abs(void* id, std::int64_t pos) {
  if (pos < 0) return -1;
  stream_of(id)->pos = pos;
  return 0;
}

int set_pos_rel(void* id, std::int64_t delta, int mode) {
  MemoryStream* s = stream_of(id);
  std::int64_t base = 0;
  switch (mode) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = s->pos; break;
    case SEEK_END: base = std::int64_t(s->bytes.size()); break;
    default: return -1;
  }
  if ((delta < 0 && base + delta < 0) ||
      (delta > 0 && base > std::numeric_limits<std::int64_t>::max() - delta))
    return -1;
  s->pos = base + delta;
  return 0;
}

// The byte just read goes back: in memory that is a step back.
int push_back_byte(void* id, int c) {
  MemoryStream* s = stream_of(id);
  if (s->pos <= 0 || s->pos > std::int64_t(s->bytes.size())) return EOF;
  --s->pos;
  return c;
}

std::int64_t get_length(void* id) { return std::int64_t(stream_of(id)->bytes.size()); }
int can_seek(void*) { return 1; }
int truncate_here(void*) { return -1; }
int close_stream(void*) { return 0; }

WavpackStreamReader64 g_memory_reader = {read_bytes,  write_bytes,    get_pos,
                                         set_pos_abs, set_pos_rel,    push_back_byte,
                                         get_length,  can_seek,       truncate_here,
                                         close_stream};

}  // namespace

WavPackInput WavPackInput::open_path(const std::string& path) {
  if (auto z = path.find('\0'); z != std::string::npos)
    throw AudioError(
        fmt::format("Invalid filename: nul byte found in provided data at position: {}", z));
  WavPackInput in;
  try {
    in.map_ = std::make_unique<MappedFile>(path);
  } catch (const AudioError& e) {
    throw AudioError(fmt::format("Failed to open WavPack file: {}", e.what()));
  }
  in.open(in.map_->bytes());
  return in;
}

WavPackInput WavPackInput::open_bytes(ByteView bytes) {
  WavPackInput in;
  in.open(bytes);
  return in;
}

void WavPackInput::open(ByteView bytes) {
  stream_ = std::make_unique<MemoryStream>(MemoryStream{bytes, 0});
  char error[80] = {};
  context_ = WavpackOpenFileInputEx64(&g_memory_reader, stream_.get(), nullptr, error,
                                      kOpenFlags, 0);
  if (!context_) {
    std::string_view reason(error, ::strnlen(error, sizeof error));
    throw AudioError(fmt::format("Failed to open WavPack file: {}", utf8_lossy(reason)));
  }
}

WavPackInput::WavPackInput(WavPackInput&& other) noexcept
    : map_(std::move(other.map_)),
      stream_(std::move(other.stream_)),
      context_(std::exchange(other.context_, nullptr)) {}

WavPackInput::~WavPackInput() {
  if (context_) WavpackCloseFile(context_);
}

WavPackLayout wavpack_layout(WavpackContext* c) {
  WavPackLayout l;
  const int channels = WavpackGetNumChannels(c);
  if (channels <= 0 || channels > 0xFFFF || WavpackGetSampleRate(c) == 0)
    throw AudioError("Invalid WavPack file: zero channels or sample rate");
  l.channels = std::uint16_t(channels);
  l.sample_rate = WavpackGetSampleRate(c);
  l.bytes_per_sample = WavpackGetBytesPerSample(c);
  l.is_float = (WavpackGetMode(c) & MODE_FLOAT) != 0;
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

// Unpacks the stream run by run: dest(got) gives each channel's place for
// the next `got` frames, done(got) follows once they are written there. A
// stream that ends before its announced length, or any block that fails its
// checksum, is an error: the audio would be wrong.
template <class Dest, class Done>
void unpack_runs(WavpackContext* c, const WavPackLayout& l, Dest&& dest, Done&& done) {
  const std::size_t channels = l.channels;
  const std::int64_t announced = WavpackGetNumSamples64(c);  // -1 when unknown
  const std::uint32_t per_call = std::uint32_t(
      std::max<std::size_t>(1, std::min<std::size_t>(kGroupsPerCall, kMaxSamplesPerCall / channels)));
  std::vector<std::int32_t> interleaved(std::size_t(per_call) * channels);
  const float scale = 1.0f / float(std::uint64_t(1) << (8 * l.bytes_per_sample - 1));
  std::uint64_t taken = 0;
  while (announced < 0 || taken < std::uint64_t(announced)) {
    std::uint32_t want = per_call;
    if (announced >= 0) want = std::uint32_t(std::min<std::uint64_t>(want, announced - taken));
    const std::uint32_t got = WavpackUnpackSamples(c, interleaved.data(), want);
    if (got == 0) break;
    float* const* out = dest(got);
    for (std::size_t ch = 0; ch < channels; ++ch) {
      float* dst = out[ch];
      const std::int32_t* src = interleaved.data() + ch;
      if (l.is_float) {
        for (std::uint32_t i = 0; i < got; ++i, src += channels) std::memcpy(dst + i, src, 4);
      } else {
        for (std::uint32_t i = 0; i < got; ++i, src += channels) dst[i] = float(*src) * scale;
      }
    }
    done(got);
    taken += got;
  }

  if (const int errors = WavpackGetNumErrors(c); errors > 0)
    throw AudioError(fmt::format(
        "WavPack data is damaged: {} block(s) failed their checksum", errors));
  if (announced >= 0 && taken < std::uint64_t(announced))
    throw AudioError(fmt::format(
        "WavPack data ends early: {} of {} samples per channel decoded", taken, announced));
}

}  // namespace

AudioBuffer unpack_wavpack(WavpackContext* c, std::uint64_t stream_bytes) {
  const WavPackLayout l = wavpack_layout(c);
  const std::size_t channels = l.channels;
  const std::int64_t announced = WavpackGetNumSamples64(c);  // -1 when unknown

  AudioBuffer out;
  out.sample_rate = l.sample_rate;
  out.channels = l.channels;
  out.sample_format = l.format;
  out.samples.assign(channels, {});
  // The announced total is only a hint: room is reserved for at most as many
  // frames as the stream has bytes, and the vectors grow with what decodes.
  if (announced > 0) {
    const std::uint64_t reserve = std::min<std::uint64_t>(std::uint64_t(announced), stream_bytes);
    for (auto& ch : out.samples) {
      ch.reserve(std::size_t(reserve));
      advise_huge_pages(ch.data(), std::size_t(reserve) * sizeof(float));
    }
  }
  std::vector<float*> tails(channels);
  unpack_runs(
      c, l,
      [&](std::uint32_t got) {
        for (std::size_t ch = 0; ch < channels; ++ch) {
          auto& v = out.samples[ch];
          const std::size_t at = v.size();
          v.resize(at + got);
          tails[ch] = v.data() + at;
        }
        return tails.data();
      },
      [](std::uint32_t) {});
  return out;
}

void unpack_wavpack_runs(WavpackContext* c, const DecodedRun& run) {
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
      [&](std::uint32_t got) { run(places.data(), got); });
}

}  // namespace orvane::audio
