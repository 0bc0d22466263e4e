/*
 * Parses the container bytes stored around WavPack audio into metadata, and builds a fresh WAV
 * header for the opposite direction. On reading, the container's signature selects the byte order
 * and the chunk handler, and one bounded walker feeds each complete chunk to that handler; bytes
 * without a known signature are only searched for an embedded iXML document. The trailer has no
 * signature of its own, so its caller passes the byte order found in the header. On writing, the
 * chunks are assembled first, because their total size decides between plain RIFF and RF64.
 */
#include "audio/codecs/wavpack/wavpack_wrapper.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "core/log.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

namespace {

using ChunkVisitor = std::function<void(const std::uint8_t* id, ByteView data)>;

// Walks the chunks of bytes[from, end): a 4-byte id, a 32-bit size, the body
// and a pad byte after odd bodies. Stops at the first chunk that runs past the
// end (in a full header that is the audio data chunk).
void walk_chunks(ByteView bytes, std::size_t from, bool big_endian, const ChunkVisitor& visit) {
  const std::size_t n = bytes.size();
  std::size_t off = from;
  // The first test matters after an odd body without its pad at the very end: with 21 bytes and a
  // 1-byte body at 20, the offset becomes 22, and the unsigned subtraction would wrap.
  while (off <= n && n - off >= 8) {
    const std::uint8_t* h = bytes.data() + off;
    const std::uint64_t size = big_endian ? be32(h + 4) : le32(h + 4);
    const std::size_t body = off + 8;
    // Comparing against the space left, instead of adding the size to the offset, avoids overflow.
    // The subtraction can't wrap because 8 bytes were known to remain.
    if (size > n - body) break;
    visit(h, bytes.subspan(body, std::size_t(size)));
    off = body + std::size_t(size) + std::size_t(size & 1);
  }
}

// Guards only the trace lines, so that binary junk isn't logged as a chunk id. A space counts as
// unprintable here, so "fmt " isn't logged either.
bool printable_id(const std::uint8_t* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 33 || id[i] > 126) return false;
  return true;
}

std::string id_text(const std::uint8_t* id) { return std::string(reinterpret_cast<const char*>(id), 4); }

void parse_list_info(ByteView list, AudioMetadata& md) {
  core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found LIST INFO chunk");
  const std::size_t n = list.size();
  // Skips the "INFO" type. A first entry then has its id at 4, its size at 8 and its body at 12; a
  // 5-byte body with its pad puts the next entry at 18.
  std::size_t off = 4;
  while (off <= n && n - off >= 8) {
    const std::uint8_t* h = list.data() + off;
    const std::uint64_t size = le32(h + 4);
    const std::size_t body = off + 8;
    // An entry that runs past the list ends the walk, and the entries already stored stay.
    if (size > n - body) break;
    const std::string value = clean_text(list.subspan(body, std::size_t(size)));
    if (!value.empty()) {
      core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found LIST INFO '{}' = '{}'", id_text(h),
                 value);
      // The key joins the prefix and the entry's four-byte id, as in "INFO_INAM". Entries whose
      // cleaned text is empty set nothing.
      md.set("INFO_" + utf8_lossy(ByteView(h, 4)), value);
    }
    off = body + std::size_t(size) + std::size_t(size & 1);
  }
}

void riff_chunk(const std::uint8_t* id, ByteView data, AudioMetadata& md) {
  if (id_is(id, "LIST")) {
    // Lists of other types are passed over without a trace line.
    if (data.size() >= 4 && id_is(data.data(), "INFO")) parse_list_info(data, md);
  } else if (id_is(id, "bext")) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found BWF bext chunk");
    parse_bext(md, data);
  } else if (id_is(id, "iXML")) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found iXML chunk");
    parse_ixml(md, utf8_lossy(data));
  } else if (id_is(id, "ID3 ") || id_is(id, "id3 ")) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found ID3 chunk");
    parse_id3(md, data);
  } else if (printable_id(id)) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found chunk '{}' ({} bytes)", id_text(id),
               data.size());
  }
}

// Handles fewer chunk types than the RIFF version: only iXML and ID3 add metadata, and the rest
// are at most logged.
void aiff_chunk(const std::uint8_t* id, ByteView data, AudioMetadata& md) {
  if (id_is(id, "iXML")) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found AIFF iXML chunk");
    parse_ixml(md, utf8_lossy(data));
  } else if (id_is(id, "ID3 ") || id_is(id, "id3 ")) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found AIFF ID3 chunk");
    parse_id3(md, data);
  } else if (printable_id(id)) {
    core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found AIFF chunk '{}' ({} bytes)",
               id_text(id), data.size());
  }
}

void parse_generic(ByteView wrapper, AudioMetadata& md) {
  core::log::debug(kWavPackLogTarget, "WavPack parse_wrapper_metadata: Parsing as generic chunk data");
  const std::string text = utf8_lossy(wrapper);
  // Searches the converted text, not the raw bytes, so both offsets refer to the same string even
  // if the conversion changed lengths.
  const std::size_t open = text.find("<BWFXML>");
  if (open == std::string::npos) return;
  constexpr std::string_view kClose = "</BWFXML>";
  const std::size_t close = text.find(kClose, open);
  if (close == std::string::npos) return;
  core::log::trace(kWavPackLogTarget, "WavPack wrapper: Found embedded iXML content");
  // The length includes the closing tag: with the opening at 10 and the closing at 100, it is 100
  // + 9 - 10 = 99 characters.
  parse_ixml(md, std::string_view(text).substr(open, close + kClose.size() - open));
}

}  // namespace

void parse_wrapper_metadata(ByteView w, AudioMetadata& md) {
  // The signature and form type take 12 bytes. Shorter data, or a container with another form
  // type, falls through to the text search.
  if (w.size() >= 12) {
    const std::uint8_t* p = w.data();
    if (id_is(p, "FORM") && (id_is(p + 8, "AIFF") || id_is(p + 8, "AIFC"))) {
      core::log::debug(kWavPackLogTarget, "WavPack parse_wrapper_metadata: Found AIFF wrapper data");
      walk_chunks(w, 12, true, [&](const std::uint8_t* id, ByteView d) { aiff_chunk(id, d, md); });
      return;
    }
    if ((id_is(p, "RIFF") || id_is(p, "RF64") || id_is(p, "BW64")) && id_is(p + 8, "WAVE")) {
      core::log::debug(kWavPackLogTarget, "WavPack parse_wrapper_metadata: Found WAV wrapper data");
      walk_chunks(w, 12, false, [&](const std::uint8_t* id, ByteView d) { riff_chunk(id, d, md); });
      return;
    }
  }
  parse_generic(w, md);
}

void parse_wrapper_trailer(ByteView trailer, bool big_endian, AudioMetadata& md) {
  walk_chunks(trailer, 0, big_endian, [&](const std::uint8_t* id, ByteView d) {
    // The flag picks the handler as well as the byte order, so big-endian trailers are read with
    // the AIFF rules.
    if (big_endian)
      aiff_chunk(id, d, md);
    else
      riff_chunk(id, d, md);
  });
}

namespace {

// Copies exactly four characters, so the id must have at least that many; this also holds for the
// ids callers pass as extra chunks.
void append_id(std::vector<std::uint8_t>& out, std::string_view id) {
  out.insert(out.end(), id.begin(), id.begin() + 4);
}
void append_le16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void append_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void append_le64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  append_le32(out, std::uint32_t(v));
  append_le32(out, std::uint32_t(v >> 32));
}

// The body is 16 bytes for integer samples in up to two channels, 18 for float and 40 for the
// extensible form.
std::vector<std::uint8_t> fmt_body(const WavHeaderLayout& l) {
  const std::uint16_t bits = bits_per_sample(l.format);
  // Stereo 24-bit gives 2 * 3 = 6 bytes a frame, and at 48000 Hz a byte rate of 288000.
  const std::uint16_t block_align = std::uint16_t(l.channels * (bits / 8));
  const bool extensible = l.channels > 2;
  const std::uint16_t tag = wav_format_tag(l.format);
  std::vector<std::uint8_t> b;
  append_le16(b, extensible ? 0xFFFE : tag);
  append_le16(b, l.channels);
  append_le32(b, l.sample_rate);
  append_le32(b, std::uint32_t(std::uint64_t(l.sample_rate) * block_align));
  append_le16(b, block_align);
  append_le16(b, bits);
  if (extensible) {
    // Counts the extension bytes that follow: 2 for the valid bits, 4 for the channel mask and 16
    // for the GUID.
    append_le16(b, 22);
    append_le16(b, bits);
    append_le32(b, l.channel_mask);
    // The sub-format GUID {0000000X-0000-0010-8000-00AA00389B71}.
    append_le16(b, tag);
    static constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(kGuidTail), std::end(kGuidTail));
  } else if (is_float(l.format)) {
    // Float is not plain PCM, so the format chunk carries an extension size, here zero.
    append_le16(b, 0);
  }
  return b;
}

void append_chunk(std::vector<std::uint8_t>& out, std::string_view id, ByteView body) {
  append_id(out, id);
  append_le32(out, std::uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

}  // namespace

WavHeader build_wav_header(
    const WavHeaderLayout& l,
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& extra) {
  const std::uint64_t data_bytes =
      l.frames * l.channels * std::uint64_t(bits_per_sample(l.format) / 8);
  std::vector<std::uint8_t> chunks;
  append_chunk(chunks, "fmt ", fmt_body(l));
  if (is_float(l.format)) {
    std::vector<std::uint8_t> fact;
    // The fact chunk has only 32 bits for the frame count, so longer streams store the maximum.
    // The RF64 form holds the full count in ds64.
    append_le32(fact, std::uint32_t(std::min<std::uint64_t>(l.frames, 0xFFFFFFFFu)));
    append_chunk(chunks, "fact", fact);
  }
  for (const auto& [id, body] : extra) append_chunk(chunks, id, body);

  const std::uint64_t pad = data_bytes & 1;
  // RIFF size: "WAVE", the chunks, the data chunk header, the audio, its pad.
  std::uint64_t riff_size = 4 + chunks.size() + 8 + data_bytes + pad;
  // One second of 16-bit stereo at 44100 Hz has 176400 data bytes and a 24-byte format chunk,
  // giving a RIFF size of 176436 and plain RIFF. The choice is made before the ds64 chunk is
  // counted.
  const bool rf64 = riff_size > 0xFFFFFFFFu || data_bytes > 0xFFFFFFFFu;
  WavHeader h;
  // The header ends before the audio, so the pad can't be part of it; the caller learns from this
  // flag that one is due.
  h.pad_after_data = pad != 0;
  auto& out = h.bytes;
  if (rf64) {
    // The chunk header takes 8 bytes and the body 28: three 64-bit values and one 32-bit zero for
    // an empty table.
    riff_size += 8 + 28;  // the ds64 chunk
    append_id(out, "RF64");
    append_le32(out, 0xFFFFFFFFu);
    append_id(out, "WAVE");
    std::vector<std::uint8_t> ds64;
    append_le64(ds64, riff_size);
    append_le64(ds64, data_bytes);
    append_le64(ds64, l.frames);
    append_le32(ds64, 0);
    // This chunk goes straight after "WAVE", where RF64 readers expect it and where the metadata
    // rewrite looks for it at offset 12.
    append_chunk(out, "ds64", ds64);
  } else {
    append_id(out, "RIFF");
    append_le32(out, std::uint32_t(riff_size));
    append_id(out, "WAVE");
  }
  out.insert(out.end(), chunks.begin(), chunks.end());
  append_id(out, "data");
  // In RF64 the 32-bit size holds only a marker, and the true size is in ds64. Nothing may be
  // appended after this field, since the audio starts right behind it.
  append_le32(out, rf64 ? 0xFFFFFFFFu : std::uint32_t(data_bytes));
  return h;
}

}  // namespace orvane::audio
