/*
 * Reads and writes AIFF and AIFF-C files. The readers validate the FORM header, then walk the
 * chunks: COMM gives a Layout, and SSND is interpreted with it, so COMM has to come first for
 * decoding. decode_aiff either fills a whole buffer or hands out runs of frames, while
 * locate_aiff_pcm only says where the samples lie and how to convert them later. sample_at is the
 * one conversion to float that all of these share. Encoding goes the other way and picks AIFF-C
 * just for float samples.
 */
#include "audio/codecs/aiff/aiff_codec.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "audio/audio_error.h"
#include "audio/container/pcm_samples.h"
#include "audio/io/mapped_file.h"

namespace orvane::audio {

namespace {

constexpr const char* kNoComm = "Could not find valid COMM chunk in AIFF file";
constexpr const char* kMissingChunks = "Missing 'COMM' or 'SSND' chunk";
// The AIFF-C format version stamp of its "FVER" chunk.
constexpr std::uint32_t kAifcVersion1 = 0xA2805140;

// Reads bytes 8 to 11, so it may be called only after validate has checked for at least 12 bytes.
bool is_aifc(ByteView bytes) { return id_is(bytes.data() + 8, "AIFC"); }

// How the samples of an SSND chunk are stored.
enum class Storage : std::uint8_t { BigInt, LittleInt, Float32, Float64 };

// What is needed to read one sample. bits is the stored width, while format is what the decoded
// buffer reports: 64-bit floats have bits 64 but format Float32.
struct Layout {
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::uint32_t rate = 0;
  Storage storage = Storage::BigInt;
  SampleFormat format = SampleFormat::Int16;
};

// Expects a view of at least four bytes. A type that is not listed throws here, before its data
// could be taken for plain samples.
Storage storage_of(ByteView compression) {
  auto is = [&](const char(&id)[5]) { return id_is(compression.data(), id); };
  if (is("NONE") || is("twos")) return Storage::BigInt;
  if (is("sowt")) return Storage::LittleInt;
  if (is("fl32") || is("FL32")) return Storage::Float32;
  if (is("fl64") || is("FL64")) return Storage::Float64;
  throw AudioError(fmt::format("Unsupported AIFF-C compression: {}", utf8_lossy(compression)));
}

Layout read_comm(ByteView bytes, std::size_t body, std::uint64_t size, bool aifc) {
  const std::size_t n = bytes.size();
  // The fixed part holds 2 bytes of channels, 4 of frames, 2 of bits and 10 of rate.
  if (n - body < 18) throw_end_of_data();
  const std::uint8_t* c = bytes.data() + body;
  Layout l;
  l.channels = be16(c);
  l.bits = be16(c + 6);
  l.rate = read_aiff_rate(std::span<const std::uint8_t, 10>(c + 8, 10));
  // Plain AIFF, or a COMM too short for a compression type, keeps the default of big-endian
  // integers.
  if (aifc && size >= 22 && n - body >= 22) l.storage = storage_of(bytes.subspan(body + 18, 4));
  if (l.storage == Storage::Float32 || l.storage == Storage::Float64) {
    // For floats the width follows from the compression type, so the bit depth in the header is
    // overruled.
    l.bits = l.storage == Storage::Float32 ? 32 : 64;
    l.format = SampleFormat::Float32;
    return l;
  }
  switch (l.bits) {
    case 8: l.format = SampleFormat::Int8; break;
    case 16: l.format = SampleFormat::Int16; break;
    case 24: l.format = SampleFormat::Int24; break;
    case 32: l.format = SampleFormat::Int32; break;
    default: throw AudioError(fmt::format("Unsupported bit depth: {}", l.bits));
  }
  return l;
}

// Converts the bits / 8 bytes at p to one float; the caller makes sure they are there.
float sample_at(const Layout& l, const std::uint8_t* p) {
  const bool little = l.storage == Storage::LittleInt;
  auto gather = [&](std::size_t n) {
    std::uint32_t v = 0;
    // The bytes 12 34 (hex) give 0x1234 in big-endian order and 0x3412 in little-endian order.
    for (std::size_t i = 0; i < n; ++i) v |= std::uint32_t(p[i]) << (8 * (little ? i : n - 1 - i));
    return v;
  };
  switch (l.storage) {
    case Storage::Float32: {
      std::uint32_t v = be32(p);
      float f;
      std::memcpy(&f, &v, 4);
      return f;
    }
    case Storage::Float64: {
      std::uint64_t v = std::uint64_t(be32(p)) << 32 | be32(p + 4);
      double d;
      std::memcpy(&d, &v, 8);
      return float(d);
    }
    default: break;
  }
  switch (l.bits) {
    case 8: return float(std::int8_t(p[0])) * 0x1p-7f;
    // Scaling by 2^-15 maps 0x4000 to 0.5 and 0x8000 to -1.0; the other widths scale by their own
    // full range.
    case 16: return float(std::int16_t(gather(2))) * 0x1p-15f;
    // Shifting up by 8 puts the 24-bit sign into the top bit, and shifting back down extends it:
    // 0xFFFFFF becomes -1, not 16777215.
    case 24: return float(std::int32_t(gather(3) << 8) >> 8) * 0x1p-23f;
    default: return float(std::int32_t(gather(4))) * 0x1p-31f;
  }
}

}  // namespace

// Decodes an 80-bit extended float: a sign bit, a 15-bit exponent biased by 16383 and a 64-bit
// mantissa whose top bit is the integer part. For 44100 the exponent is 16398 and the mantissa
// 44100 * 2^48, so the value is the mantissa times 2^-48.
std::uint32_t read_aiff_rate(std::span<const std::uint8_t, 10> b) {
  const int exponent = ((b[0] & 0x7F) << 8) | b[1];
  const bool negative = (b[0] & 0x80) != 0;
  double v;
  if (exponent == 0) {
    v = 0.0;
  } else if (exponent > 17406) {
    // Exponents above 16383 + 1023 lie outside the range of a double.
    v = negative ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  } else {
    std::uint64_t mantissa = 0;
    for (std::size_t i = 2; i < 10; ++i) mantissa = (mantissa << 8) | b[i];
    v = std::ldexp(double(mantissa), exponent - 16383 - 63);
    if (negative) v = -v;
  }
  // Zero and negative rates become 0, which info reports as a missing COMM chunk.
  if (!(v > 0.0)) return 0;
  // Clamped because converting a double beyond the 32-bit range is undefined.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return std::uint32_t(v);
}

std::array<std::uint8_t, 10> write_aiff_rate(std::uint32_t rate) {
  std::array<std::uint8_t, 10> out{};
  // Zero has no leading one bit to normalize; ten zero bytes read back as 0.
  if (rate == 0) return out;
  double m = double(rate);
  int e = 0;
  // Halves the rate until it lies in [1, 2), counting the steps. 48000 takes 15 steps to
  // 1.46484375, so the exponent becomes 16398.
  while (m >= 2.0) {
    m /= 2.0;
    ++e;
  }
  const std::uint16_t exponent = std::uint16_t(16383 + e);
  // As m is below 2, the product stays below 2^64, and its top bit is the explicit integer bit.
  const auto mantissa = std::uint64_t(std::ldexp(m, 63));
  out[0] = std::uint8_t(exponent >> 8);
  out[1] = std::uint8_t(exponent);
  for (std::size_t i = 0; i < 8; ++i) out[2 + i] = std::uint8_t(mantissa >> (8 * (7 - i)));
  return out;
}

void AiffCodec::validate(ByteView bytes) const {
  if (bytes.size() < 12) throw AudioError("File too small to be a valid AIFF");
  if (!id_is(bytes.data(), "FORM")) throw AudioError("Not a FORM file");
  if (!id_is(bytes.data() + 8, "AIFF") && !id_is(bytes.data() + 8, "AIFC"))
    throw AudioError("Not an AIFF file");
}

// Reads only chunk headers and text from the mapped file, not the samples. The first non-empty
// ANNO or COMT text becomes the description, while a later COMM replaces an earlier one.
AudioDetails AiffCodec::info(const std::string& path) const {
  MappedFile map(path);
  ByteView bytes = map.bytes();
  validate(bytes);
  const std::size_t n = bytes.size();
  if (n < 20) throw AudioError(kNoComm);
  const bool aifc = is_aifc(bytes);
  std::string description;
  std::uint32_t rate = 0, frames = 0;
  std::uint16_t channels = 0, bits = 0;
  for_each_whole_aiff_chunk(bytes, [&](const std::uint8_t* h, std::uint64_t size, std::size_t body) {
    ByteView data = bytes.subspan(body, std::size_t(size));
    if (id_is(h, "ANNO") && description.empty()) {
      description = clean_text(data);
    } else if (id_is(h, "COMT") && size > 1 && description.empty()) {
      // A COMT chunk starts with a comment count, followed by a time stamp, a marker and a text
      // length, so the first text begins at byte 10. Its length is checked against the rest of the
      // chunk before it is used.
      if (size >= 10 && be16(data.data()) != 0) {
        const std::size_t len = be16(data.data() + 8);
        if (len != 0 && len <= size - 10) description = clean_text(data.subspan(10, len));
      }
    } else if (id_is(h, "COMM")) {
      if (n - body < 18) throw_end_of_data();
      channels = be16(h + 8);
      frames = be32(h + 10);
      bits = be16(h + 14);
      rate = read_aiff_rate(std::span<const std::uint8_t, 10>(h + 16, 10));
      if (aifc && size >= 22) {
        // Also throws for an unsupported compression, so such a file is refused here as it is when
        // decoding.
        Storage s = storage_of(data.subspan(18, 4));
        if (s == Storage::Float32) bits = 32;
        if (s == Storage::Float64) bits = 64;
      }
    }
  });
  // Both stay 0 when no COMM was found, and the test keeps the division below from getting a zero
  // rate.
  if (rate == 0 || channels == 0) throw AudioError(kNoComm);
  AudioDetails d;
  d.duration = format_duration(double(frames) / double(rate));
  d.description = description;
  d.sample_rate = rate;
  d.channels = channels;
  d.bits_per_sample = bits;
  return d;
}

namespace {

// The samples of the last SSND chunk, gathered into the buffer or, with
// `run`, handed out a run of frames at a time until `stop` says so (the
// chunks after are then only walked).
AudioBuffer decode_aiff(ByteView bytes, const DecodedStart* start, const DecodedRun* run,
                        const DecodedStop* stop = nullptr) {
  AiffCodec().validate(bytes);
  const std::size_t n = bytes.size();
  if (n < 20) throw AudioError(kMissingChunks);
  const bool aifc = is_aifc(bytes);
  std::optional<Layout> layout;
  AudioBuffer out;
  bool have_sound = false;
  bool stopped = false;
  for_each_whole_aiff_chunk(bytes, [&](const std::uint8_t* h, std::uint64_t size, std::size_t body) {
    // The walk has no early exit, so after a stop the remaining chunks are passed over here.
    if (stopped) return;
    if (id_is(h, "COMM")) {
      layout = read_comm(bytes, body, size, aifc);
    } else if (id_is(h, "SSND")) {
      if (size < 8) throw AudioError("Invalid SSND chunk size");
      if (!layout) throw AudioError("Unsupported bit depth");
      if (layout->channels == 0)
        throw AudioError("Invalid AIFF file: the COMM chunk declares no channels");
      // read_comm lets only widths of 1, 2, 3, 4 or 8 bytes through, and channels is not 0 here,
      // so the frame division has a non-zero divisor.
      const std::size_t width = layout->bits / 8;
      const std::size_t channels = layout->channels;
      // The frame count comes from the bytes present, never from a header
      // total, so a damaged file cannot make us allocate more than it holds.
      // The sound starts `offset` bytes after the chunk's 8-byte header
      // (writers that align their sound to blocks leave a gap there).
      const std::uint64_t offset = be32(bytes.data() + body);
      // size is at least 8 at this point, so the subtraction cannot wrap.
      if (offset > size - 8) throw AudioError("Invalid SSND chunk: its offset lies past its end");
      const std::size_t sample_bytes = std::size_t(size - 8 - offset);
      // An incomplete last frame is dropped: 10 bytes of 16-bit stereo are 2 frames.
      const std::size_t frames = sample_bytes / (width * channels);
      const std::uint8_t* samples = bytes.data() + body + 8 + offset;
      if (run && start) {
        (*start)(channels, layout->rate, std::uint64_t(frames));
        // Runs small enough to stay in the cache, their buffers reused.
        constexpr std::size_t kRun = 1 << 13;
        std::vector<std::vector<float>> block(channels);
        for (auto& b : block) b.resize(std::min(kRun, frames));
        // The pointers are taken once and handed out with every run, so the block vectors must not
        // be resized after this.
        std::vector<const float*> places(channels);
        for (std::size_t c = 0; c < channels; ++c) places[c] = block[c].data();
        // 20000 frames are handed out as 8192, 8192 and 3616.
        for (std::size_t f0 = 0; f0 < frames; f0 += kRun) {
          const std::size_t count = std::min(kRun, frames - f0);
          for (std::size_t c = 0; c < channels; ++c) {
            // Skips the frames already delivered, then the channels before c. For 16-bit stereo
            // with f0 = 8192 and c = 1 that is byte 32770.
            const std::uint8_t* p = samples + (f0 * channels + c) * width;
            for (std::size_t f = 0; f < count; ++f, p += width * channels) block[c][f] = sample_at(*layout, p);
          }
          (*run)(places.data(), count);
          // Asked after a run has been delivered, so a stop takes effect between runs and never
          // cuts one short.
          if (stop && *stop && (*stop)()) {
            stopped = true;
            break;
          }
        }
      } else {
        // Replaces the samples of an earlier SSND chunk, so the last one counts.
        out.samples.assign(channels, {});
        for (std::size_t c = 0; c < channels; ++c) {
          auto& ch = out.samples[c];
          ch.resize(frames);
          const std::uint8_t* p = samples + c * width;
          for (std::size_t f = 0; f < frames; ++f, p += width * channels) ch[f] = sample_at(*layout, p);
        }
      }
      out.sample_rate = layout->rate;
      out.channels = layout->channels;
      out.sample_format = layout->format;
      // Reached after a stop too, so stopping early is not mistaken for a missing chunk.
      have_sound = true;
    }
  });
  if (!layout || !have_sound) throw AudioError(kMissingChunks);
  return out;
}

}  // namespace

AudioBuffer AiffCodec::decode(ByteView bytes) const { return decode_aiff(bytes, nullptr, nullptr); }

// Makes the same checks as decoding but leaves the samples unread. The region's offset counts from
// the start of the file, and its convert function turns any run of whole frames into planar
// floats.
PcmRegion locate_aiff_pcm(ByteView bytes) {
  AiffCodec().validate(bytes);
  if (bytes.size() < 20) throw AudioError(kMissingChunks);
  const bool aifc = is_aifc(bytes);
  std::optional<Layout> layout;
  std::optional<PcmRegion> region;
  for_each_whole_aiff_chunk(bytes, [&](const std::uint8_t* h, std::uint64_t size, std::size_t body) {
    if (id_is(h, "COMM")) {
      layout = read_comm(bytes, body, size, aifc);
    } else if (id_is(h, "SSND")) {
      if (size < 8) throw AudioError("Invalid SSND chunk size");
      if (!layout) throw AudioError("Unsupported bit depth");
      if (layout->channels == 0) throw AudioError("Invalid AIFF file: the COMM chunk declares no channels");
      const std::uint64_t offset = be32(bytes.data() + body);
      if (offset > size - 8) throw AudioError("Invalid SSND chunk: its offset lies past its end");
      const std::size_t width = layout->bits / 8;
      PcmRegion r;
      r.channels = layout->channels;
      r.sample_rate = layout->rate;
      r.format = layout->format;
      // Skips the two 4-byte fields, offset and block size, before the gap. In a plain file with
      // just COMM and SSND the body is at 46, so the samples start at 54.
      r.offset = std::uint64_t(body) + 8 + offset;
      r.frame_bytes = width * layout->channels;
      r.frames = (size - 8 - offset) / r.frame_bytes;
      // Captures a copy of the layout because the function outlives this call. src must point at
      // the start of a frame, and each out pointer needs room for all the frames asked for.
      r.convert = [l = *layout, width](const std::uint8_t* src, std::size_t frames, float* const* out) {
        const std::size_t channels = l.channels;
        for (std::size_t c = 0; c < channels; ++c) {
          const std::uint8_t* p = src + c * width;
          for (std::size_t f = 0; f < frames; ++f, p += width * channels) out[c][f] = sample_at(l, p);
        }
      };
      region = std::move(r);
    }
  });
  if (!layout || !region) throw AudioError(kMissingChunks);
  return std::move(*region);
}

void decode_aiff_runs(ByteView bytes, const DecodedStart& start, const DecodedRun& run,
                      const DecodedStop& stop) {
  decode_aiff(bytes, &start, &run, &stop);
}

// The mapping has to last until decode returns; the result holds its own samples.
AudioBuffer AiffCodec::decode_file(const std::string& path) const {
  MappedFile map(path);
  return decode(map.bytes());
}

namespace {

void put_be16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}

}  // namespace

// The channel count comes from the sample vectors, not from the buffer's channels field. All sizes
// are settled before the first byte is written, so the output is allocated once.
Bytes AiffCodec::encode(const AudioBuffer* buffer) const {
  if (!buffer) throw AudioError(kNoBufferError);
  if (buffer->samples.empty()) throw AudioError("Cannot encode empty audio buffer");
  const std::size_t frames = buffer->frames();
  // The interleaving loop reads the same frame index from every channel, so a shorter one would be
  // read past its end.
  for (std::size_t c = 1; c < buffer->samples.size(); ++c)
    if (buffer->samples[c].size() != frames)
      throw AudioError(fmt::format("Channel {} has {} samples, expected {}", c,
                                   buffer->samples[c].size(), frames));
  const SampleFormat format = buffer->sample_format;
  const bool flt = is_float(format);
  const std::size_t channels = buffer->samples.size();
  const std::size_t width = bits_per_sample(format) / 8;
  const std::uint64_t data_len = std::uint64_t(frames) * channels * width;
  // FORM, COMM (18 bytes; AIFF-C adds its compression type and an empty
  // name), AIFF-C's FVER, and the SSND header.
  const std::size_t comm_len = flt ? 24 : 18;
  // 54 bytes for integer samples and 72 for float.
  const std::size_t header = 12 + (flt ? 12 : 0) + 8 + comm_len + 16;
  // The FORM and SSND sizes are 32-bit fields. Limiting the whole file also keeps both of them in
  // range.
  if (data_len + header > 0xFFFFFFFFull)
    throw AudioError(fmt::format(
        "Audio is too long for an AIFF file: {} bytes of samples exceed its 4 GiB limit",
        data_len));
  Bytes out(header + std::size_t(data_len));
  std::uint8_t* p = out.data();
  std::memcpy(p, "FORM", 4);
  // The FORM size leaves out its own 8-byte header.
  put_be32(p + 4, std::uint32_t(out.size() - 8));
  std::memcpy(p + 8, flt ? "AIFC" : "AIFF", 4);
  p += 12;
  if (flt) {
    std::memcpy(p, "FVER", 4);
    put_be32(p + 4, 4);
    put_be32(p + 8, kAifcVersion1);
    p += 12;
  }
  std::memcpy(p, "COMM", 4);
  put_be32(p + 4, std::uint32_t(comm_len));
  put_be16(p + 8, std::uint16_t(channels));
  put_be32(p + 10, std::uint32_t(frames));
  put_be16(p + 14, bits_per_sample(format));
  auto rate = write_aiff_rate(buffer->sample_rate);
  std::memcpy(p + 16, rate.data(), rate.size());
  if (flt) std::memcpy(p + 26, "fl32", 4);  // then the empty name and its pad byte
  p += 8 + comm_len;
  std::memcpy(p, "SSND", 4);
  // The chunk size includes the offset and block size fields, which the step of 16 passes together
  // with the chunk header.
  put_be32(p + 4, std::uint32_t(data_len + 8));
  p += 16;
  // Frames form the outer loop because the file interleaves channels: for stereo the order is left
  // 0, right 0, left 1, right 1.
  for (std::size_t f = 0; f < frames; ++f)
    for (std::size_t c = 0; c < channels; ++c)
      p += store_sample(p, buffer->samples[c][f], format, false, false);
  return out;
}

}  // namespace orvane::audio
