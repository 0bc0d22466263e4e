// WavCodec's metadata operations: reading "bext", "iXML", ID3, "APIC" and
// "fmt " chunks from a file or from bytes, and writing bext, iXML and APIC
// chunks into a file, its other chunks kept.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/container/file_chunks.h"
#include "audio/codecs/metadata_rewrite.h"
#include "audio/metadata/metadata_xml.h"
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

// A text field written over its whole width: the text, NUL-filled after it.
// A field that already reads as the text keeps its bytes.
void put_field(Bytes& body, std::size_t offset, std::size_t width, const std::optional<std::string>& text) {
  if (!text) return;
  if (fixed_field_text(ByteView(body).subspan(offset, width)).value_or("") == *text) return;
  std::fill(body.begin() + std::ptrdiff_t(offset), body.begin() + std::ptrdiff_t(offset + width), 0);
  std::string_view t = cut_text(*text, width);
  std::memcpy(body.data() + offset, t.data(), t.size());
}

// The bext body: the text fields, the time reference and the coding history
// from the metadata; the version, UMID and loudness fields of the file's own
// bext, when it has one, kept as they were.
Bytes bext_body(const AudioMetadata& md, const Bytes* old) {
  std::optional<std::string> history;
  if (auto it = md.fields.find("CodingHistory"); it != md.fields.end() && !it->second.empty())
    history = it->second;
  // A coding history that reads as the one the file holds keeps its bytes.
  const bool same_history = old && old->size() > 602 &&
                            fixed_field_text(ByteView(*old).subspan(602)) == history;
  if (same_history) history.reset();
  Bytes body(602 + (history ? history->size() : 0), 0);
  if (same_history) body = *old;
  if (old) std::memcpy(body.data(), old->data(), std::min<std::size_t>(old->size(), 602));
  put_field(body, 0, 256, first_of(md, {"DESCRIPTION", "BEXT_BWF_DESCRIPTION", "Description"}));
  put_field(body, 256, 32, first_of(md, {"USER_DESIGNER", "BEXT_BWF_ORIGINATOR"}));
  put_field(body, 288, 32, md.get("OriginatorReference"));
  put_field(body, 320, 10, md.get("OriginationDate"));
  put_field(body, 330, 8, md.get("OriginationTime"));
  std::uint64_t tr = parse_time_reference(md.get("TimeReference"));
  for (int i = 0; i < 8; ++i) body[338 + std::size_t(i)] = std::uint8_t(tr >> (8 * i));
  if (history) std::memcpy(body.data() + 602, history->data(), history->size());
  return body;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes wav_bext_body(const AudioMetadata& md, const Bytes* old) { return bext_body(md, old); }

// The first bext, iXML and APIC chunks are replaced where they stand and
// later copies of them dropped; see rewrite_metadata_chunks for the rest.
void WavCodec::write_metadata(const std::string& path, const AudioMetadata& md) const {
  const auto opened = open_for_metadata_write(path);
  const FileHandle& f = *opened;
  const std::uint64_t len = f.length();
  std::uint8_t head[12];
  if (!f.read_at(0, head)) throw_end_of_data();
  if (!id_is(head, "RIFF") || !id_is(head + 8, "WAVE")) throw AudioError("Invalid WAV file");
  check_plain_wav_length(len);

  const std::vector<FileChunk> chunks = walk_file_chunks(f, len, false);
  const FileChunk* data = nullptr;
  bool have_fmt = false;
  for (const auto& c : chunks) {
    if (chunk_is(c, "data")) {
      data = &c;
      break;
    }
    have_fmt = have_fmt || chunk_is(c, "fmt ");
  }
  if (!data) throw AudioError("No data chunk found in WAV file");
  if (!have_fmt) throw AudioError("No fmt chunk found");
  auto stored = read_chunk_header(f, data->offset - 8, false);
  if (!stored) throw_end_of_data();

  auto old_body = [&](const FileChunk& c) -> std::optional<Bytes> {
    if (c.length > kMaxMetadataChunk) return std::nullopt;
    return read_chunk_body(f, c);
  };
  auto pictures = [&] {
    std::vector<NewChunk> out;
    for (const Picture& p : md.pictures) out.push_back({chunk_id("APIC"), p.data});
    return out;
  };
  bool bext_done = false, ixml_done = false, pictures_done = false;
  MetadataRewrite r;
  r.magic = chunk_id("RIFF");
  r.form_type = chunk_id("WAVE");
  r.sound = data;
  r.sound_stored_size = stored->size;
  r.padding = chunk_id("JUNK");
  r.file_too_large = "WAV file too large";
  r.sound_cut_short = "WAV data chunk runs past the end of the file";
  r.decide = [&](const FileChunk& c) -> ChunkDecision {
    if (chunk_is(c, "bext")) {
      std::vector<NewChunk> out;
      if (!bext_done) {
        auto old = old_body(c);
        out.push_back({c.id, bext_body(md, old ? &*old : nullptr)});
      }
      bext_done = true;
      return out;
    }
    if (chunk_is(c, "iXML")) {
      std::vector<NewChunk> out;
      if (!ixml_done) {
        auto old = old_body(c);
        out.push_back({c.id, text_bytes(old ? merged_metadata_xml(utf8_lossy(*old), md, metadata_xml(md)) : metadata_xml(md))});
      }
      ixml_done = true;
      return out;
    }
    if (chunk_is(c, "APIC")) {
      std::vector<NewChunk> out;
      if (!pictures_done) out = pictures();
      pictures_done = true;
      return out;
    }
    return std::nullopt;
  };
  // The chunks the file lacks, known before any is decided.
  for (const auto& c : chunks)
    if (&c != data) {
      if (chunk_is(c, "bext")) bext_done = true;
      if (chunk_is(c, "iXML")) ixml_done = true;
      if (chunk_is(c, "APIC")) pictures_done = true;
    }
  if (!bext_done) r.added.push_back({chunk_id("bext"), bext_body(md, nullptr)});
  if (!ixml_done) r.added.push_back({chunk_id("iXML"), text_bytes(metadata_xml(md))});
  if (!pictures_done) {
    auto p = pictures();
    r.added.insert(r.added.end(), p.begin(), p.end());
  }
  bext_done = ixml_done = pictures_done = false;
  rewrite_metadata_chunks(path, f, len, chunks, r);
}

}  // namespace orvane::audio
