// WavCodec's metadata operations: reading "bext", "iXML", ID3, "APIC" and
// "fmt " chunks from a file or from bytes, and writing bext, iXML and APIC
// chunks into a freshly encoded file.
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/container/file_chunks.h"
#include "audio/io/file_io.h"
#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

namespace {

constexpr std::uint64_t kMaxMetadataChunk = 16u << 20;
constexpr std::uint64_t kFirstWindow = 1u << 20;
// Chunks looked at after the audio data, at most.
constexpr int kMaxTrailingChunks = 4096;

enum class Kind { None, Bext, Ixml, Id3, Fmt, Picture };

Kind kind_of(const std::uint8_t* id) {
  if (id_is(id, "bext")) return Kind::Bext;
  if (id_is(id, "iXML")) return Kind::Ixml;
  if (id_is(id, "ID3 ") || id_is(id, "id3 ")) return Kind::Id3;
  if (id_is(id, "fmt ")) return Kind::Fmt;
  if (id_is(id, "APIC")) return Kind::Picture;
  return Kind::None;
}

std::string sniff_mime(ByteView data) {
  auto starts = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("BM")) return "image/bmp";
  if (data.size() >= 12 && starts("RIFF") && std::memcmp(data.data() + 8, "WEBP", 4) == 0)
    return "image/webp";
  return "application/octet-stream";
}

void apply_chunk(AudioMetadata& md, Kind kind, ByteView body) {
  switch (kind) {
    case Kind::Bext: parse_bext(md, body); break;
    case Kind::Ixml: parse_ixml(md, utf8_lossy(body)); break;
    case Kind::Id3: parse_id3(md, body); break;
    case Kind::Fmt:
      if (body.size() >= 16) {
        md.format_tag = le16(body.data());
        md.channels = le16(body.data() + 2);
        md.sample_rate = le32(body.data() + 4);
        md.bits_per_sample = le16(body.data() + 14);
      }
      break;
    case Kind::Picture:
      md.pictures.push_back({sniff_mime(body), "", Bytes(body.begin(), body.end())});
      break;
    case Kind::None: break;
  }
}

// Reads and applies the body of a metadata chunk when it is small enough and
// lies whole inside the file.
void read_chunk(AudioMetadata& md, const FileHandle& f, std::uint64_t len, const ChunkHeader& h,
                std::uint64_t body) {
  Kind kind = kind_of(h.id.data());
  if (kind == Kind::None || h.size > kMaxMetadataChunk || body > len || h.size > len - body)
    return;
  Bytes data(std::size_t(h.size));
  if (!f.read_at(body, data)) return;
  apply_chunk(md, kind, data);
}

}  // namespace

AudioMetadata WavCodec::read_metadata(const std::string& path) const {
  FileHandle f(path, FileHandle::Mode::Read);
  const std::uint64_t len = f.length();
  std::uint8_t head[12];
  if (!f.read_at(0, head)) throw_end_of_data();
  if (!id_is(head, "RIFF") || !id_is(head + 8, "WAVE")) throw AudioError("Not a valid WAV file");
  check_plain_wav_length(len);
  AudioMetadata md;
  if (len == 12) return md;

  // The chunks before the audio data.
  std::uint64_t off = 12;
  std::optional<std::uint64_t> after_data;
  while (off < std::min(len, kFirstWindow)) {
    auto h = read_chunk_header(f, off, false);
    if (!h) return md;
    std::uint64_t body = off + 8;
    if (id_is(h->id.data(), "data")) {
      if (h->size <= len - body) after_data = chunk_end(body, h->size);
      break;
    }
    read_chunk(md, f, len, *h, body);
    off = chunk_end(body, h->size);
  }

  // The chunks after the audio data, where writers put their metadata.
  if (after_data) {
    off = *after_data;
    for (int i = 0; i < kMaxTrailingChunks && off < len && len - off >= 8; ++i) {
      auto h = read_chunk_header(f, off, false);
      if (!h) break;
      std::uint64_t body = off + 8;
      if (h->size > len - body) break;
      read_chunk(md, f, len, *h, body);
      off = chunk_end(body, h->size);
    }
  }
  return md;
}

AudioMetadata WavCodec::read_metadata_from_bytes(ByteView bytes) const {
  validate(bytes);
  AudioMetadata md;
  const std::size_t n = bytes.size();
  std::uint64_t off = 12;
  while (off <= n && n - off >= 8) {
    const std::uint8_t* h = bytes.data() + off;
    std::uint64_t size = le32(h + 4);
    std::uint64_t body = off + 8;
    if (size > n - body) break;
    apply_chunk(md, kind_of(h), bytes.subspan(std::size_t(body), std::size_t(size)));
    off = chunk_end(body, size);
  }
  return md;
}

namespace {

// The text cut to at most `limit` bytes, not inside a UTF-8 sequence.
std::string_view cut_text(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t n = limit;
  while (n > 0 && (std::uint8_t(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

void put_text(Bytes& body, std::size_t offset, std::size_t limit,
              const std::optional<std::string>& text) {
  if (!text) return;
  std::string_view t = cut_text(*text, limit);
  std::memcpy(body.data() + offset, t.data(), t.size());
}

std::optional<std::string> first_of(const AudioMetadata& md,
                                    std::initializer_list<std::string_view> keys) {
  for (auto k : keys)
    if (auto v = md.get(k)) return v;
  return std::nullopt;
}

std::uint64_t parse_time_reference(const std::optional<std::string>& v) {
  if (!v) return 0;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t d = std::uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

Bytes bext_body(const AudioMetadata& md) {
  std::optional<std::string> history;
  if (auto it = md.fields.find("CodingHistory"); it != md.fields.end() && !it->second.empty())
    history = it->second;
  Bytes body(602 + (history ? history->size() : 0), 0);
  put_text(body, 0, 255, first_of(md, {"DESCRIPTION", "BEXT_BWF_DESCRIPTION", "Description"}));
  put_text(body, 256, 31, first_of(md, {"USER_DESIGNER", "BEXT_BWF_ORIGINATOR"}));
  // The file's own reference first: the synonym lookup would give the originator.
  put_text(body, 288, 31, first_of(md, {"OriginatorReference", "BEXT_BWF_ORIGINATOR_REFERENCE"}));
  put_text(body, 320, 10, md.get("OriginationDate"));
  put_text(body, 330, 8, md.get("OriginationTime"));
  std::uint64_t tr = parse_time_reference(md.get("TimeReference"));
  for (int i = 0; i < 8; ++i) body[338 + std::size_t(i)] = std::uint8_t(tr >> (8 * i));
  if (history) std::memcpy(body.data() + 602, history->data(), history->size());
  return body;
}

void append_chunk(Bytes& out, const char (&id)[5], ByteView body) {
  std::size_t at = out.size();
  out.resize(at + 8 + body.size() + (body.size() & 1), 0);
  std::memcpy(out.data() + at, id, 4);
  put_le32(out.data() + at + 4, std::uint32_t(body.size()));
  if (!body.empty()) std::memcpy(out.data() + at + 8, body.data(), body.size());
}

struct Recorded {
  std::uint8_t id[4];
  std::uint64_t header;  // offset of the chunk header
  std::uint64_t body;
  std::uint64_t size;
};

}  // namespace

void WavCodec::write_metadata(const std::string& path, const AudioMetadata& md) const {
  const auto opened = open_for_metadata_write(path);
  const FileHandle& f = *opened;
  const std::uint64_t len = f.length();
  std::uint8_t head[12];
  if (!f.read_at(0, head)) throw_end_of_data();
  if (!id_is(head, "RIFF") || !id_is(head + 8, "WAVE")) throw AudioError("Invalid WAV file");
  check_plain_wav_length(len);

  // Only the first fmt chunk and the first data chunk matter.
  std::optional<Recorded> fmt_chunk;
  Recorded data;
  std::uint64_t off = 12;
  while (true) {
    auto h = read_chunk_header(f, off, false);
    if (!h) throw AudioError("No data chunk found in WAV file");
    Recorded r;
    std::memcpy(r.id, h->id.data(), 4);
    r.header = off;
    r.body = off + 8;
    r.size = h->size;
    if (id_is(h->id.data(), "data")) {
      data = r;
      break;
    }
    if (!fmt_chunk && id_is(h->id.data(), "fmt ")) fmt_chunk = r;
    off = chunk_end(r.body, r.size);
  }

  Bytes fresh;
  append_chunk(fresh, "bext", bext_body(md));
  std::string xml = metadata_xml(md);
  if (!trim_unicode(xml).empty())
    append_chunk(fresh, "iXML",
                 ByteView(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
  for (const Picture& p : md.pictures) append_chunk(fresh, "APIC", p.data);

  if (!fmt_chunk) throw AudioError("No fmt chunk found");

  std::uint64_t fmt_end = chunk_end(fmt_chunk->body, fmt_chunk->size);
  std::uint64_t new_len;
  if (fmt_end + fresh.size() == data.header) {
    f.write_at(fmt_end, fresh);
    new_len = len;
  } else {
    // Writing past a data chunk that the file cuts short would leave a hole.
    if (data.size > len - data.body)
      throw AudioError("WAV data chunk runs past the end of the file");
    std::uint64_t at = chunk_end(data.body, data.size);
    new_len = at + fresh.size();
    check_plain_wav_length(new_len);
    f.write_at(at, fresh);
    f.truncate(new_len);
  }
  std::uint8_t size[4];
  put_le32(size, std::uint32_t(new_len - 8));
  f.write_at(4, size);
}

}  // namespace orvane::audio
