/*
 * Checks, decodes, summarises and builds WAV files held as one run of bytes. Both decode methods
 * end in decode_wav_bytes; the file one also passes the open file, so that samples are read from
 * it and the mapping serves the chunk headers. The summary walks the chunks from byte 12 without
 * converting a sample, collects candidate descriptions and picks one after the walk. Encoding
 * sizes the whole output first, then fills a 44-byte header and the samples behind it. The methods
 * keep no state in the codec between calls.
 */
#include "audio/codecs/wav/wav_codec.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_decode.h"
#include "audio/container/pcm_samples.h"
#include "audio/io/file_io.h"
#include "audio/io/mapped_file.h"
#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

// The RIFF size leaves out its own id and size field, hence the 8 bytes above the 32-bit maximum
// in the limit.
void check_plain_wav_length(std::uint64_t length) {
  if (length > kMaxPlainWavLength)
    throw AudioError(fmt::format(
        "WAV file is larger than 4 GiB ({} bytes): its 32-bit sizes cannot describe it", length));
}

void WavCodec::validate(ByteView bytes) const {
  // Must come first: the signature tests read up to byte 11. The RIFF size field itself is not
  // compared with the real length.
  if (bytes.size() < 12) throw AudioError("File too small to be a valid WAV");
  if (!id_is(bytes.data(), "RIFF") || !id_is(bytes.data() + 8, "WAVE"))
    throw AudioError("Invalid WAV File: Missing RIFF/WAVE signature");
  check_plain_wav_length(bytes.size());
}

AudioBuffer WavCodec::decode(ByteView bytes) const { return decode_wav_bytes(bytes, {}); }

AudioBuffer WavCodec::decode_file(const std::string& path) const {
  // The options hold a plain pointer to this handle, so it has to live until the decode returns.
  FileHandle file(path, FileHandle::Mode::Read);
  MappedFile map(file);
  WavDecodeOptions opt;
  opt.file = &file;
  return decode_wav_bytes(map.bytes(), opt);
}

namespace {

// The description an iXML body offers: "KEY = value" lines of the two
// description keys, the later line of a key winning.
void ixml_description_candidates(ByteView body, std::string& bext_key, std::string& user_key) {
  std::string text = utf8_lossy(body);
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Splits at the first equals sign, so a value may contain more: "USER_DESCRIPTION = a=b" gives
    // "a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim_unicode(line.substr(0, eq));
    std::string_view value = trim_unicode(line.substr(eq + 1));
    // An empty value does not erase one found on an earlier line.
    if (value.empty()) continue;
    if (key == "BEXT_BWF_DESCRIPTION") bext_key = value;
    if (key == "USER_DESCRIPTION") user_key = value;
  }
}

// The comment of the first COMM frame of an ID3v2 tag with one; a body that
// is no ID3 tag is itself the comment.
std::string id3_comment(ByteView body) {
  if (body.size() < 10 || std::memcmp(body.data(), "ID3", 3) != 0) return clean_text(body);
  std::size_t pos = 10;
  // The tag header and each frame header take 10 bytes; the strict comparison leaves at least one
  // byte of frame body.
  while (pos + 10 < body.size()) {
    const std::uint8_t* h = body.data() + pos;
    std::uint64_t size = be32(h + 4);
    // A zero size, as padding reads, or a frame running past the body ends the search.
    if (size == 0 || size > body.size() - pos - 10) break;
    ByteView frame = body.subspan(pos + 10, std::size_t(size));
    if (std::memcmp(h, "COMM", 4) == 0 && frame.size() > 4) {
      // Skips the encoding byte and the three language bytes; the text up to the first zero is the
      // short description, and the comment follows it. A frame whose comment is empty lets the
      // search go on.
      ByteView after = frame.subspan(4);
      auto zero = std::find(after.begin(), after.end(), std::uint8_t(0));
      if (zero != after.end()) {
        std::string comment = clean_text(after.subspan(std::size_t(zero - after.begin()) + 1));
        if (!comment.empty()) return comment;
      }
    }
    pos += 10 + std::size_t(size);
  }
  return {};
}

}  // namespace

AudioDetails WavCodec::info(const std::string& path) const {
  MappedFile map(path);
  ByteView bytes = map.bytes();
  validate(bytes);
  const std::size_t n = bytes.size();
  std::string bext_desc, user_desc, bext_key_desc, id3_desc, date;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::uint64_t data_size = 0;
  bool have_data = false;
  std::uint64_t off = 12;
  // The body offset is at most n, because the loop has checked for a full 8-byte header; the
  // subtraction therefore cannot wrap.
  auto body_of = [&](std::size_t body, std::uint64_t size) {
    if (size > n - body) throw_end_of_data();
    return bytes.subspan(body, std::size_t(size));
  };
  while (off < n) {
    // One to three stray bytes at the end are ignored, but four to seven count as a header cut
    // short.
    if (n - off < 4) break;
    if (n - off < 8) throw_end_of_data();
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = le32(h + 4);
    std::size_t body = std::size_t(off) + 8;
    if (id_is(h, "bext") && size >= 256) {
      // Only the description (bytes 0 to 255) and the date (320 to 329) are wanted, so the rest of
      // the body is not required; a body under 330 bytes gives no date.
      ByteView b = body_of(body, std::min<std::uint64_t>(size, 330));
      // The same field text the metadata reader gives: it ends at its NUL.
      bext_desc = fixed_field_text(b.subspan(0, 256)).value_or("");
      if (size >= 330) date = format_origination_date(b.subspan(320, 10));
    } else if (id_is(h, "data")) {
      // Only the size is noted, and a later data chunk replaces it, as in the decoder.
      data_size = size;
      have_data = true;
    } else if (id_is(h, "fmt ") && size >= 16) {
      ByteView b = body_of(body, 16);
      channels = le16(b.data() + 2);
      rate = le32(b.data() + 4);
      bits = le16(b.data() + 14);
    } else if (id_is(h, "iXML")) {
      ixml_description_candidates(body_of(body, size), bext_key_desc, user_desc);
    } else if (id_is(h, "ID3 ") || id_is(h, "id3 ")) {
      id3_desc = id3_comment(body_of(body, size));
    }
    // Chunks are padded to even length: a body of 5 bytes moves the offset by 8 + 6. The 64-bit
    // offset cannot overflow from 32-bit sizes.
    off = body + size + (size & 1);
  }
  AudioDetails d;
  // The first text that is not empty wins: bext, then the two iXML keys, then ID3.
  for (const std::string* c : {&bext_desc, &user_desc, &bext_key_desc, &id3_desc}) {
    if (!c->empty()) {
      d.description = *c;
      break;
    }
  }
  std::uint64_t bytes_per_sample = bits / 8;
  // Guards the division. 176400 data bytes at 44100 Hz, 2 channels and 16 bits last 1 second;
  // without a data chunk the duration is that of 0 seconds.
  if (rate && channels && bytes_per_sample)
    d.duration = format_duration(double(have_data ? data_size : 0) /
                                 (double(rate) * double(channels) * double(bytes_per_sample)));
  else
    d.duration = "Unknown";
  d.origination_date = date;
  d.sample_rate = rate;
  d.channels = channels;
  d.bits_per_sample = bits;
  return d;
}

Bytes WavCodec::encode(const AudioBuffer* buffer) const {
  if (!buffer) throw AudioError(kNoBufferError);
  const SampleFormat format = buffer->sample_format;
  const std::size_t channels = buffer->samples.size();
  const std::size_t frames = buffer->frames();
  const std::size_t width = bits_per_sample(format) / 8;
  // Computed in 64 bits so that the limit is tested before anything is narrowed to a 32-bit field.
  const std::uint64_t data_len = std::uint64_t(frames) * channels * width;
  if (data_len + 44 > kMaxPlainWavLength)
    throw AudioError(fmt::format(
        "Audio is too long for a WAV file: {} bytes of samples exceed its 4 GiB limit", data_len));
  Bytes out(44 + std::size_t(data_len));
  std::uint8_t* h = out.data();
  std::memcpy(h, "RIFF", 4);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_le32(h + 16, 16);
  put_le16(h + 20, wav_format_tag(format));
  put_le16(h + 22, std::uint16_t(channels));
  put_le32(h + 24, buffer->sample_rate);
  // Bytes per second: 48000 Hz with 6 channels of 24 bits gives 864000, and the frame size below
  // gives 18.
  put_le32(h + 28, std::uint32_t(std::uint64_t(buffer->sample_rate) * channels * width));
  put_le16(h + 32, std::uint16_t(channels * width));
  put_le16(h + 34, bits_per_sample(format));
  std::memcpy(h + 36, "data", 4);
  put_le32(h + 40, std::uint32_t(data_len));
  put_le32(h + 4, std::uint32_t(out.size() - 8));

  std::uint8_t* p = out.data() + 44;
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < channels; ++c) {
      const auto& ch = buffer->samples[c];
      // A channel shorter than the frame count is filled with silence; store_sample returns the
      // bytes it wrote, which moves p on.
      p += store_sample(p, f < ch.size() ? ch[f] : 0.0f, format, true, true);
    }
  }
  return out;
}

}  // namespace orvane::audio
