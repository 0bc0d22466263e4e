// AIFF metadata: reading the text, "ID3 " and "iXML" chunks, by seeking
// from header to header or from bytes in memory, and writing the text chunks
// and the metadata XML in place of the file's own, every other chunk kept.
#include <fmt/format.h>

#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/metadata_rewrite.h"
#include "audio/container/file_chunks.h"
#include "audio/io/file_io.h"
#include "audio/metadata/metadata_parsers.h"
#include "audio/metadata/metadata_xml.h"

namespace orvane::audio {

namespace {

// Limits, in bytes, where read_metadata looks for headers ahead of the sound: a chunk starting at
// offset 1048576 or later is not visited in that first walk, while chunks after the sound have no
// such limit.
constexpr std::uint64_t kHeaderWindow = 1048576;
// Bounds the memory one chunk can claim, since its size comes from the file. read_chunk skips a
// larger one, and write_metadata replaces a larger iXML with a fresh document rather than merging
// it.
constexpr std::uint64_t kMaxMetadataChunk = 16777216;

// Needs 12 readable bytes, so callers check the length or the read first; the size field at bytes
// 4 to 7 is ignored.
bool is_aiff_form(const std::uint8_t* h) {
  return id_is(h, "FORM") && (id_is(h + 8, "AIFF") || id_is(h + 8, "AIFC"));
}

std::string text_of(ByteView body) {
  std::string text = utf8_lossy(body);
  return std::string(trim_trailing_nuls(text));
}

// Screens ids before read_chunk allocates a body. It must list each id apply_chunk handles, or
// that branch is not reached.
bool is_metadata_chunk(const std::uint8_t* id) {
  for (const char* k : {"NAME", "AUTH", "ANNO", "(c) ", "COMM", "ID3 ", "iXML"})
    if (std::memcmp(id, k, 4) == 0) return true;
  return false;
}

void apply_chunk(AudioMetadata& md, const std::uint8_t* id, ByteView body) {
  for (const char* k : {"NAME", "AUTH", "ANNO"})
    if (std::memcmp(id, k, 4) == 0) return md.set(k, text_of(body));
  if (id_is(id, "(c) ")) return md.set("COPYRIGHT", text_of(body));
  if (id_is(id, "COMM")) {
    // The fields used end at byte 18: channels at 0, bits at 6, then the ten-byte rate from 8. A
    // shorter body sets none of them.
    if (body.size() < 18) return;
    md.channels = be16(body.data());
    md.bits_per_sample = be16(body.data() + 6);
    md.sample_rate = read_aiff_rate(std::span<const std::uint8_t, 10>(body.data() + 8, 10));
    return;
  }
  if (id_is(id, "ID3 ")) return parse_id3(md, body);
  if (id_is(id, "iXML")) return parse_ixml(md, utf8_lossy(body));
}

void read_chunk(AudioMetadata& md, const FileHandle& f, std::uint64_t len, const ChunkHeader& h,
                std::uint64_t body) {
  // The test of body against len comes before len - body, because the unsigned subtraction would
  // wrap. A chunk refused here, or one whose read fails below, leaves md as it was and the
  // caller's walk goes on.
  if (!is_metadata_chunk(h.id.data()) || h.size > kMaxMetadataChunk || body > len ||
      h.size > len - body)
    return;
  Bytes data(std::size_t(h.size));
  if (!f.read_at(body, data)) return;
  apply_chunk(md, h.id.data(), data);
}

// The copyright text to write: the chunk's own key, else the key the
// readers store it under.
std::optional<std::string> copyright_of(const AudioMetadata& md) {
  if (auto v = md.get("(c) ")) return v;
  return md.get("COPYRIGHT");
}

}  // namespace

AudioMetadata AiffCodec::read_metadata(const std::string& path) const {
  FileHandle f(path, FileHandle::Mode::Read);
  const std::uint64_t len = f.length();
  std::uint8_t head[12];
  if (!f.read_at(0, head)) throw_end_of_data();
  if (!is_aiff_form(head)) throw AudioError("Not a valid AIFF file");
  AudioMetadata md;
  const std::uint64_t window = std::min(len, kHeaderWindow);
  std::uint64_t off = 12;
  std::optional<std::uint64_t> after_sound;
  while (off < window) {
    auto h = read_chunk_header(f, off, true);
    if (!h) return md;
    const std::uint64_t body = off + 8;
    if (id_is(h->id.data(), "SSND")) {
      // The samples are not read; only the offset that follows them is kept for the second walk.
      after_sound = chunk_end(body, h->size);
      break;
    }
    read_chunk(md, f, len, *h, body);
    off = chunk_end(body, h->size);
  }
  // Chunks written after the sound data (where write_metadata puts its own)
  // are found by stepping over the samples by the SSND size.
  if (after_sound) {
    off = *after_sound;
    // Testing off < len first keeps len - off from wrapping when a wrong size puts after_sound
    // beyond the file; 8 bytes are the least a header needs.
    while (off < len && len - off >= 8) {
      auto h = read_chunk_header(f, off, true);
      if (!h) break;
      const std::uint64_t body = off + 8;
      if (h->size > len - body) break;
      read_chunk(md, f, len, *h, body);
      off = chunk_end(body, h->size);
    }
  }
  return md;
}

AudioMetadata AiffCodec::read_metadata_from_bytes(ByteView bytes) const {
  if (bytes.size() < 12) throw_end_of_data();
  if (!is_aiff_form(bytes.data())) throw AudioError("Invalid AIFF header");
  AudioMetadata md;
  for_each_whole_aiff_chunk(bytes, [&](const std::uint8_t* h, std::uint64_t size, std::size_t body) {
    ByteView data = bytes.subspan(body, std::size_t(size));
    auto store = [&](std::string_view key) {
      std::string v = clean_text(data);
      if (!v.empty()) md.set(key, v);
    };
    if (id_is(h, "NAME")) {
      store("TAG_Title");
    } else if (id_is(h, "AUTH")) {
      store("TAG_Artist");
    } else if (id_is(h, "ANNO")) {
      store("TAG_Comment");
    } else if (id_is(h, "(c) ")) {
      store("TAG_Copyright");
    } else if (id_is(h, "ID3 ") || id_is(h, "id3 ")) {
      parse_id3(md, data);
    } else if (id_is(h, "iXML")) {
      parse_ixml(md, utf8_lossy(data));
    } else if (id_is(h, "COMM") || id_is(h, "FVER") || id_is(h, "INST") || id_is(h, "MARK") ||
               id_is(h, "MIDI") || id_is(h, "PEAK") || id_is(h, "SSND")) {
      // format and sound chunks
    } else {
      // An id not named above is kept only if its body looks like text. For example "ABC " holding
      // "hello" and a NUL becomes TAG_ABC with the value "hello", while a single 0x01 byte in the
      // body, or a size over 1023, discards the chunk.
      std::string_view raw_id(reinterpret_cast<const char*>(h), 4);
      std::string_view id = trim_unicode(raw_id);
      bool printable_id = !id.empty();
      for (char ch : id) printable_id = printable_id && ch >= ' ' && ch <= '~';
      bool text = size <= 1023;
      for (std::size_t i = 0; text && i < data.size(); ++i) {
        std::uint8_t b = data[i];
        text = (b >= '!' && b <= '~') || b == ' ' || b == '\t' || b == '\n' || b == '\f' ||
               b == '\r' || b == 0;
      }
      if (printable_id && text) {
        std::string value = utf8_lossy(data);
        std::string_view v = trim_unicode(trim_trailing_nuls(value));
        if (!v.empty() && v.size() <= 255) md.set(fmt::format("TAG_{}", id), v);
      }
    }
  });
  return md;
}

// The text chunks (NAME, AUTH, "(c) ", ANNO) and the iXML are owned: the
// first of each is replaced where it stands and later copies dropped; see
// rewrite_metadata_chunks for the rest.
void AiffCodec::write_metadata(const std::string& path, const AudioMetadata& metadata) const {
  const auto opened = open_for_metadata_write(path);
  const FileHandle& f = *opened;
  const std::uint64_t len = f.length();
  std::uint8_t head[12];
  if (!f.read_at(0, head)) throw_end_of_data();
  if (!is_aiff_form(head)) throw AudioError("Invalid AIF file");

  // The sound pointer refers into this vector, which must therefore stay unmodified until the
  // rewrite is over.
  const std::vector<FileChunk> chunks = walk_file_chunks(f, len, true);
  const FileChunk* sound = nullptr;
  bool have_comm = false;
  for (const auto& c : chunks) {
    if (chunk_is(c, "COMM")) have_comm = true;
    if (chunk_is(c, "SSND") && !sound) sound = &c;
  }
  if (!sound) throw AudioError("No SSND chunk found");
  if (!have_comm) throw AudioError("No COMM chunk found");
  auto stored = read_chunk_header(f, sound->offset - 8, true);
  if (!stored) throw_end_of_data();

  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // The text of each chunk: its own key first; the description reaches ANNO,
  // the chunk readers show as the file's comment.
  struct Owned {
    ChunkId id;
    std::optional<std::string> value;
    // Used twice: first for "the file has this chunk", then, after a reset, for "the first copy
    // has been dealt with".
    bool done = false;
  };
  std::optional<std::string> description = metadata.get("Description");
  Owned owned[] = {
      {chunk_id("NAME"), metadata.get("NAME")},
      {chunk_id("AUTH"), metadata.get("AUTH")},
      {chunk_id("(c) "), copyright_of(metadata)},
      {chunk_id("ANNO"), description ? description : metadata.get("ANNO")},
  };
  bool ixml_done = false;
  MetadataRewrite r;
  r.big_endian = true;
  r.magic = chunk_id("FORM");
  std::memcpy(r.form_type.data(), head + 8, 4);
  r.sound = sound;
  r.sound_stored_size = stored->size;
  r.file_too_large = "AIFF file is too large for its FORM size";
  r.sound_cut_short = "AIFF SSND chunk runs past the end of the file";
  for (const auto& c : chunks) {
    for (Owned& o : owned)
      if (c.id == o.id) o.done = true;
    if (chunk_is(c, "iXML")) ixml_done = true;
  }
  // Only chunks the file lacks are added; those present are left to decide below. The flags must
  // be cleared here, or decide would take each first copy for a duplicate and drop it.
  for (Owned& o : owned) {
    if (!o.done && o.value) r.added.push_back({o.id, text(*o.value)});
    o.done = false;
  }
  // The text chunks are added only when they have a value, but a file without iXML gets one
  // regardless.
  if (!ixml_done) r.added.push_back({chunk_id("iXML"), text(metadata_xml(metadata))});
  ixml_done = false;
  // A nullopt keeps the chunk, an empty list drops it and a filled one replaces it. The flags
  // change between calls, so chunks must be passed once each and in file order.
  r.decide = [&](const FileChunk& c) -> ChunkDecision {
    for (Owned& o : owned) {
      if (c.id != o.id) continue;
      std::vector<NewChunk> out;
      if (o.done) return out;
      // Set before the value is checked, so later copies go even when there is nothing new to
      // write: with two NAME chunks and no NAME value, the first stays and the second is dropped.
      o.done = true;
      if (!o.value) return std::nullopt;  // nothing to say: the file's own stays
      out.push_back({c.id, text(*o.value)});
      return out;
    }
    if (chunk_is(c, "iXML")) {
      std::vector<NewChunk> out;
      if (!ixml_done) {
        const std::string fresh = metadata_xml(metadata);
        out.push_back({c.id, text(c.length <= kMaxMetadataChunk
                                      ? merged_metadata_xml(utf8_lossy(read_chunk_body(f, c)), metadata, fresh)
                                      : fresh)});
      }
      ixml_done = true;
      return out;
    }
    return std::nullopt;
  };
  rewrite_metadata_chunks(path, f, len, chunks, r);
}

}  // namespace orvane::audio
