#include "audio/codecs/wavpack/wavpack_encoder.h"

#include <fmt/format.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "app/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/codec.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/codecs/wavpack/wavpack_wrapper.h"
#include "audio/container/pcm_samples.h"
#include "audio/io/memory_advice.h"
#include "audio/io/pcm_quantize.h"
#include "audio/metadata/metadata_xml.h"

namespace orvane::audio {

namespace {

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
    std::size_t n = std::min(v->size(), limit);
    while (n > 0 && n < v->size() && (std::uint8_t((*v)[n]) & 0xC0) == 0x80) --n;
    std::memcpy(body.data() + at, v->data(), n);
  };
  put(0, 255, "BEXT_BWF_DESCRIPTION");
  put(256, 31, "BEXT_ORIGINATOR");
  return body;
}

std::vector<std::uint8_t> list_info_chunk(const AudioMetadata& md) {
  std::vector<std::uint8_t> body = {'I', 'N', 'F', 'O'};
  for (const auto& [key, value] : md.fields) {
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

class Encoder {
 public:
  Encoder(const AudioBuffer& buffer) : buffer_(buffer) {}
  ~Encoder() {
    if (context_) WavpackCloseFile(context_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  std::vector<std::uint8_t> run(const AudioMetadata* metadata) {
    open();
    // Our own header even without metadata: the library's lacks parts of
    // the float format that readers expect.
    bool pad_after_data = false;
    static const AudioMetadata kNone;
    std::vector<std::uint8_t> header =
        wavpack_header_wrapper(buffer_, metadata ? *metadata : kNone, &pad_after_data);
    log::debug(kWavPackLogTarget, "WavPack embed: Generated {} bytes of wrapper data",
               header.size());
    if (!WavpackAddWrapper(context_, header.data(), std::uint32_t(header.size())))
      fail("Failed to add the WavPack header wrapper");
    log::debug(kWavPackLogTarget, "WavPack embed: Successfully added generated wrapper data");
    if (metadata) append_tag_items(*metadata);
    if (!WavpackPackInit(context_)) fail("Failed to initialize WavPack packing");
    reserve_output();
    pack_samples();
    if (!WavpackFlushSamples(context_)) fail("Failed to flush WavPack samples");
    if (pad_after_data) {
      // The data chunk's pad byte, stored after the audio as a trailing wrapper.
      std::uint8_t zero = 0;
      if (!WavpackAddWrapper(context_, &zero, 1) || !WavpackFlushSamples(context_))
        fail("Failed to add the WavPack header wrapper");
    }
    if (metadata) {
      log::debug(kWavPackLogTarget, "WavPack encode: Writing metadata tags to output stream...");
      if (!WavpackWriteTag(context_)) fail("Failed to write the WavPack tag");
      log::debug(kWavPackLogTarget, "WavPack encode: WavpackWriteTag() successful");
    }
    log::debug(kWavPackLogTarget, "WavPack encode: After flush, output buffer has {} bytes",
               output_.size());
    log::debug(kWavPackLogTarget,
               "WavPack encode: Final verification - context has {} text tags and {} binary tags",
               WavpackGetNumTagItems(context_), WavpackGetNumBinaryTagItems(context_));
    WavpackCloseFile(std::exchange(context_, nullptr));
    if (sink_failed_) throw AudioError("Failed to pack WavPack samples");
    return std::move(output_);
  }

 private:
  static int sink(void* id, void* data, std::int32_t count) {
    auto* self = static_cast<Encoder*>(id);
    if (!self || !data || count <= 0) return 0;
    try {
      const auto* p = static_cast<const std::uint8_t*>(data);
      self->output_.insert(self->output_.end(), p, p + count);
    } catch (...) {
      self->sink_failed_ = true;
      return 0;
    }
    return 1;
  }

  [[noreturn]] void fail(const std::string& what) const {
    if (sink_failed_) throw AudioError("Failed to pack WavPack samples");
    std::string reason = context_ ? std::string(WavpackGetErrorMessage(context_)) : std::string();
    if (reason.empty()) throw AudioError(what);
    throw AudioError(fmt::format("{}: {}", what, utf8_lossy(reason)));
  }

  void open() {
    context_ = WavpackOpenFileOutput(&Encoder::sink, this, nullptr);
    if (!context_) throw AudioError("Failed to create WavPack encoder context");
    char extension[] = "wv";
    WavpackSetFileInformation(context_, extension, WP_FORMAT_WAV);

    const SampleFormat format = buffer_.sample_format;
    WavpackConfig config;
    std::memset(&config, 0, sizeof config);
    config.bits_per_sample = bits_per_sample(format);
    config.bytes_per_sample = (config.bits_per_sample + 7) / 8;
    config.flags = CONFIG_HIGH_FLAG;
    config.num_channels = buffer_.channels;
    config.float_norm_exp = is_float(format) ? 127 : 0;
    config.sample_rate = std::int32_t(buffer_.sample_rate);
    config.channel_mask = std::int32_t(wavpack_channel_mask(buffer_.channels));
    if (buffer_.sample_rate > 0x7FFFFFFFu ||
        !WavpackSetConfiguration64(context_, &config, std::int64_t(buffer_.frames()), nullptr))
      fail("Failed to set WavPack configuration");
  }

  void append_text(const std::string& name, std::string_view value) {
    if (!WavpackAppendTagItem(context_, name.c_str(), value.data(), int(value.size())))
      fail(fmt::format("Failed to add text tag '{}'", name));
    log::trace(kWavPackLogTarget, "Successfully added text tag '{}' with value '{}'", name, value);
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
    std::set<std::string> used;
    for (const Picture& p : md.pictures) {
      const std::string described = to_lower_unicode(p.description);
      const bool cover = described.find("cover") != std::string::npos ||
                         described.find("art") != std::string::npos;
      std::string name = cover && !used.contains("Cover Art (Front)") ? "Cover Art (Front)"
                                                                      : "Cover Art (Other)";
      for (int n = 2; used.contains(name); ++n) name = fmt::format("Cover Art (Other {})", n);
      used.insert(name);
      // The conventional file name in front of the image.
      std::string value = fmt::format("{}.{}", cover ? "cover" : "picture",
                                      picture_extension(sniff_picture_mime(p.data)));
      value.push_back('\0');
      value.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
      if (value.size() > 0x7FFFFFFF ||
          !WavpackAppendBinaryTagItem(context_, name.c_str(), value.data(), int(value.size())))
        fail(fmt::format("Failed to add picture '{}'", p.description));
      log::trace(kWavPackLogTarget, "Successfully added picture '{}'", p.description);
    }
  }

  // Room for the whole file at once: lossless packing stays near the raw
  // size, and growing a large buffer would copy it again and again.
  void reserve_output() {
    const std::size_t raw =
        buffer_.frames() * buffer_.channels * (bits_per_sample(buffer_.sample_format) / 8);
    const std::size_t want = raw + raw / 64 + (std::size_t(1) << 16);
    output_.reserve(want);
    advise_huge_pages(output_.data(), output_.capacity());
  }

  void pack_samples() {
    const std::size_t channels = buffer_.channels;
    const std::size_t frames = buffer_.frames();
    const SampleFormat format = buffer_.sample_format;
    const unsigned bits = bits_per_sample(format);
    std::vector<std::int32_t> run(std::size_t(kGroupsPerRun) * channels);
    for (std::size_t start = 0; start < frames; start += kGroupsPerRun) {
      const std::size_t n = std::min<std::size_t>(kGroupsPerRun, frames - start);
      for (std::size_t ch = 0; ch < channels; ++ch) {
        const float* src = buffer_.samples[ch].data() + start;
        std::int32_t* dst = run.data() + ch;
        if (is_float(format)) {
          for (std::size_t i = 0; i < n; ++i, dst += channels) std::memcpy(dst, src + i, 4);
        } else {
          quantize_strided(src, dst, channels, n, bits);
        }
      }
      if (!WavpackPackSamples(context_, run.data(), std::uint32_t(n)))
        fail("Failed to pack WavPack samples");
    }
  }

  const AudioBuffer& buffer_;
  WavpackContext* context_ = nullptr;
  std::vector<std::uint8_t> output_;
  bool sink_failed_ = false;
};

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

std::uint32_t wavpack_channel_mask(std::uint16_t channels) {
  if (channels == 1) return 4;
  if (channels == 2) return 3;
  if (channels >= 3 && channels <= 18) return (1u << channels) - 1;
  return 0;
}

std::vector<std::uint8_t> wavpack_header_wrapper(const AudioBuffer& buffer,
                                                 const AudioMetadata& md, bool* pad_after_data) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
  if (has_key_prefix(md, "BEXT_")) {
    chunks.emplace_back("bext", bext_chunk(md));
    log::debug(kWavPackLogTarget, "Created bext chunk: {} bytes", chunks.back().second.size());
  }
  if (!md.fields.empty()) {
    const std::string xml = metadata_xml_document(kCodecName, md);
    ByteView b = bytes_of(xml);
    chunks.emplace_back("iXML", std::vector<std::uint8_t>(b.begin(), b.end()));
  }
  if (has_key_prefix(md, "INFO_")) {
    chunks.emplace_back("LIST", list_info_chunk(md));
    log::debug(kWavPackLogTarget, "Created LIST INFO chunk: {} bytes",
               chunks.back().second.size());
  }
  WavHeaderLayout layout;
  layout.channels = buffer.channels;
  layout.sample_rate = buffer.sample_rate;
  layout.format = buffer.sample_format;
  layout.channel_mask = wavpack_channel_mask(buffer.channels);
  layout.frames = buffer.frames();
  WavHeader header = build_wav_header(layout, chunks);
  log::debug(kWavPackLogTarget, "Generated WAV wrapper: {} bytes", header.bytes.size());
  if (pad_after_data) *pad_after_data = header.pad_after_data;
  return std::move(header.bytes);
}

std::vector<std::uint8_t> encode_wavpack(const AudioBuffer* buffer, const AudioMetadata* metadata) {
  check_buffer(buffer);
  Encoder encoder(*buffer);
  return encoder.run(metadata);
}

}  // namespace orvane::audio
