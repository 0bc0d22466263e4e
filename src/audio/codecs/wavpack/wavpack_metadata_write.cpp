/*
 * Rebuilds the stored header, trailer and tag items of a WavPack stream for changed metadata. The
 * stream's current metadata is read first as a baseline, and replacements are decided by comparing
 * the new metadata with it. One rewriter passes over the header and then the trailer; its seen
 * flags span both, so missing chunks can be added only after both passes. The container size is
 * then corrected by the net growth, and the tag items are built last. A header it can't edit gives
 * an empty result, while a zero byte in new tag text throws.
 */
#include "audio/codecs/wavpack/wavpack_metadata_write.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/metadata/metadata_xml.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace {

constexpr std::string_view kCodecName = "WAVPACK";

using Bytes = std::vector<std::uint8_t>;

// Compares only the fields under the prefix, as key and value pairs in the order the fields are
// iterated, so a changed order counts as a difference too.
bool same_prefixed(const AudioMetadata& a, const AudioMetadata& b, std::string_view prefix) {
  auto pick = [&](const AudioMetadata& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : m.fields)
      if (k.starts_with(prefix)) out.emplace_back(k, v);
    return out;
  };
  return pick(a) == pick(b);
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return out;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The size field leaves out the pad byte: a 5-byte body takes 14 bytes in the output but records
// 5. The id must not point into the output vector, which may reallocate during the insert.
void put_chunk(Bytes& out, const std::uint8_t* id, const Bytes& body) {
  out.insert(out.end(), id, id + 4);
  std::uint8_t size[4];
  put_le32(size, std::uint32_t(body.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// The owned chunks of the header and the trailer, decided in file order.
class ChunkRewriter {
 public:
  ChunkRewriter(const AudioMetadata& before, const AudioMetadata& md) : before_(before), md_(md) {
    // The three flags are fixed here, before any copying. INFO and bext are compared on their own
    // because a change to some other field must leave those chunks as they were, while iXML
    // depends on the whole field set.
    fields_changed_ = md.fields != before.fields;
    info_changed_ = !same_prefixed(md, before, "INFO_");
    bext_changed_ = wav_bext_body(md, nullptr) != wav_bext_body(before, nullptr);
  }

  // Copies the chunk list `list` (little-endian chunks) to `out` with the
  // owned chunks decided; `stop_at_data` ends it at a "data" header, whose
  // offset it returns. A partial chunk at the end is copied as it is. None
  // when a chunk runs past the list in a header.
  std::optional<std::size_t> copy(ByteView list, std::size_t from, Bytes& out, bool header) {
    std::size_t off = from;
    const std::size_t n = list.size();
    while (n - off >= 8) {
      const std::uint8_t* h = list.data() + off;
      const std::uint32_t size = le32(h + 4);
      // This test has to come before the bounds check: the data chunk's size counts audio that
      // isn't in the header, so it would look like an overrun.
      if (header && id_is(h, "data")) return off;
      const std::size_t body = off + 8;
      // The sum is 64-bit so that a size near 0xFFFFFFFF plus its pad can't wrap where size_t is
      // 32 bits and slip under the check below.
      const std::uint64_t next = std::uint64_t(body) + size + (size & 1);
      if (next > n) {
        if (header) return std::nullopt;
        break;
      }
      const ByteView b = list.subspan(body, size);
      const Bytes old(b.begin(), b.end());
      if (id_is(h, "bext")) {
        // Only the first bext chunk is written; later ones are dropped even when nothing changed.
        // The old body is passed along when a new one is built. The iXML and INFO branches use the
        // same first-one-wins rule.
        if (!bext_seen_) put_chunk(out, h, bext_changed_ ? wav_bext_body(md_, &old) : old);
        bext_seen_ = true;
      } else if (id_is(h, "iXML")) {
        if (!ixml_seen_)
          put_chunk(out, h,
                    fields_changed_
                        ? bytes_of(merged_metadata_xml(utf8_lossy(b), md_, metadata_xml_document(kCodecName, md_)))
                        : old);
        ixml_seen_ = true;
      } else if (id_is(h, "LIST") && size >= 4 && id_is(b.data(), "INFO")) {
        // When the new metadata has no INFO fields left, the chunk is dropped instead of being
        // written empty. Marking it as seen still matters, because the flag also covers the
        // trailer pass.
        if (!info_seen_ && (!info_changed_ || has_info()))
          put_chunk(out, h, info_changed_ ? wavpack_list_info_chunk(md_) : old);
        info_seen_ = true;
      } else {
        out.insert(out.end(), list.begin() + std::ptrdiff_t(off), list.begin() + std::ptrdiff_t(next));
      }
      off = std::size_t(next);
    }
    // Copies whatever follows the last whole chunk: fewer than 8 bytes, or a trailer chunk that
    // claims more than is there.
    out.insert(out.end(), list.begin() + std::ptrdiff_t(off), list.end());
    // A header that reaches this point had no data chunk and is refused. Output written so far is
    // left in place, so the caller must discard it.
    return header ? std::nullopt : std::optional<std::size_t>(n);
  }

  // The owned chunks the file lacks and the changed metadata needs.
  void add_missing(Bytes& out) const {
    // Must run after both copy passes: a bext found only in the trailer has set its flag by then,
    // and calling this earlier would add a second one to the header.
    if (!bext_seen_ && bext_changed_) put_chunk(out, id("bext"), wav_bext_body(md_, nullptr));
    if (!ixml_seen_ && fields_changed_ && !md_.fields.empty())
      put_chunk(out, id("iXML"), bytes_of(metadata_xml_document(kCodecName, md_)));
    if (!info_seen_ && info_changed_ && has_info()) put_chunk(out, id("LIST"), wavpack_list_info_chunk(md_));
  }

 private:
  static const std::uint8_t* id(const char* text) { return reinterpret_cast<const std::uint8_t*>(text); }
  // Nine characters are the "INFO_" prefix plus a four-character chunk id, so "INFO_INAM" counts
  // and "INFO_Title" does not.
  bool has_info() const {
    for (const auto& [k, v] : md_.fields)
      if (k.starts_with("INFO_") && k.size() == 9) return true;
    return false;
  }

  const AudioMetadata& before_;
  const AudioMetadata& md_;
  bool fields_changed_ = false, info_changed_ = false, bext_changed_ = false;
  bool bext_seen_ = false, ixml_seen_ = false, info_seen_ = false;
};

// Zero bytes separate the values of a multi-valued APEv2 text item, so one inside new text would
// be read back as a break between values.
void check_text(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) throw AudioError("Invalid metadata value");
}

// Walks the stored items in order, keeping, changing or dropping each, then appends what is new.
// The keys met on the way are collected so that the second loop doesn't add a field that already
// has an item.
std::vector<WavPackCarried::Item> carried_items(std::vector<WavPackTagItem> stored, const AudioMetadata& before,
                                                const AudioMetadata& md) {
  const bool fields_changed = md.fields != before.fields;
  const bool pictures_changed = md.pictures != before.pictures;
  std::vector<WavPackCarried::Item> out;
  std::set<std::string> named;
  bool have_ixml = false;
  for (auto& item : stored) {
    if (item.binary) {
      // Old pictures are dropped as a group here, and the complete new set is appended at the end.
      // Other binary items pass through untouched.
      if (is_picture_item(item.name) && pictures_changed) continue;
      out.push_back({std::move(item.name), std::move(item.value), true});
      continue;
    }
    if (upper_ascii(item.name) == "IXML") {
      have_ixml = true;
      if (fields_changed) {
        if (md.fields.empty()) continue;
        const std::string xml = metadata_xml_document(kCodecName, md);
        check_text(xml);
        item.value = bytes_of(xml);
      }
      out.push_back({std::move(item.name), std::move(item.value), false});
      continue;
    }
    const std::string key = tag_key_for_item(item.name);
    named.insert(key);
    const auto now = md.get(key);
    // An unchanged value keeps its stored bytes, including multi-value separators: "A\0B" is read
    // as "A; B" but stays "A\0B". Once edited to "A; C" it is stored as that plain text. Items
    // sharing a key change together, so DATE and YEAR both follow TAG_Year.
    if (now != before.get(key)) {
      const std::string_view value = now ? trim_unicode(*now) : std::string_view();
      if (value.empty()) continue;  // removed
      check_text(value);
      item.value = bytes_of(value);
    }
    out.push_back({std::move(item.name), std::move(item.value), false});
  }
  // New items only for keys the write brings or changes: the reader fills
  // some "TAG_" keys from the header's chunks, and those are not items.
  for (const auto& [key, raw] : md.fields) {
    if (!key.starts_with("TAG_") || named.contains(key) || before.get(key) == raw) continue;
    const std::string name = item_name_for_tag_key(key);
    const std::string_view value = trim_unicode(raw);
    if (name.empty() || value.empty()) continue;
    check_text(name);
    check_text(value);
    out.push_back({name, bytes_of(value), false});
  }
  if (!have_ixml && fields_changed && !md.fields.empty()) {
    const std::string xml = metadata_xml_document(kCodecName, md);
    check_text(xml);
    out.push_back({"iXML", bytes_of(xml), false});
  }
  if (pictures_changed)
    for (auto& p : wavpack_picture_items(md.pictures)) out.push_back(std::move(p));
  return out;
}

}  // namespace

std::optional<WavPackCarried> carried_for_metadata(ByteView stream, const AudioMetadata& md) {
  // Each read on a reader of its own: reading the trailer moves a reader on.
  const AudioMetadata before = read_wavpack_metadata(WavPackInput::open_bytes(stream).context());
  WavPackInput in = WavPackInput::open_bytes(stream);
  WavPackWrapper wrapper = read_wavpack_wrapper(in.context());
  const Bytes& header = wrapper.header;
  // Twenty bytes are the least an editable header can have: 12 for the container header and 8 for
  // the data chunk's own header.
  if (header.size() < 20 || !id_is(header.data() + 8, "WAVE")) return std::nullopt;
  const bool rf64 = id_is(header.data(), "RF64") || id_is(header.data(), "BW64");
  if (!rf64 && !id_is(header.data(), "RIFF")) return std::nullopt;

  ChunkRewriter rewriter(before, md);
  WavPackCarried carried;
  carried.header.assign(header.begin(), header.begin() + 12);
  const auto data = rewriter.copy(header, 12, carried.header, true);
  if (!data || *data + 8 != header.size()) return std::nullopt;  // the header must end at the data chunk's
  // An odd size means a pad byte may open the trailer. With size 5 and a first trailer byte of 0,
  // that byte is copied as it is and chunk parsing starts at offset 1.
  const std::uint32_t data_size = le32(header.data() + *data + 4);
  // The trailer: chunks, after the data chunk's pad byte when the packer
  // stored it (a chunk id never starts with a zero byte).
  const std::size_t pad = (data_size & 1) && !wrapper.trailer.empty() && wrapper.trailer[0] == 0 ? 1 : 0;
  carried.trailer.assign(wrapper.trailer.begin(), wrapper.trailer.begin() + std::ptrdiff_t(pad));
  // The result is ignored because a trailer pass always returns a value; a damaged tail is copied,
  // not refused.
  rewriter.copy(wrapper.trailer, pad, carried.trailer, false);
  rewriter.add_missing(carried.header);
  // The data chunk header goes back last, after any added chunks, since the audio has to follow it
  // directly. Its size field is unchanged because the audio is.
  carried.header.insert(carried.header.end(), header.begin() + std::ptrdiff_t(*data), header.end());

  // The container's size follows what the chunks gained or lost.
  const std::int64_t delta = std::int64_t(carried.header.size() + carried.trailer.size()) -
                             std::int64_t(header.size() + wrapper.trailer.size());
  if (rf64) {
    const std::size_t ds64 = 12;
    if (carried.header.size() < ds64 + 16 || !id_is(carried.header.data() + ds64, "ds64")) return std::nullopt;
    // The 64-bit container size sits 8 bytes into the ds64 chunk, after its id and size. The
    // 32-bit field at offset 4 is left alone in this form.
    const std::int64_t riff = std::int64_t(le64(carried.header.data() + ds64 + 8)) + delta;
    if (riff < 0) return std::nullopt;
    for (int i = 0; i < 8; ++i) carried.header[ds64 + 8 + std::size_t(i)] = std::uint8_t(std::uint64_t(riff) >> (8 * i));
  } else {
    // If an iXML body grows from 100 to 131 bytes, its chunk goes from 108 to 140 bytes with the
    // pad, so the size rises by 32. A result that no longer fits 32 bits is refused, not wrapped.
    const std::int64_t riff = std::int64_t(le32(header.data() + 4)) + delta;
    if (riff < 0 || riff > 0xFFFFFFFFll) return std::nullopt;
    put_le32(carried.header.data() + 4, std::uint32_t(riff));
  }
  // The temporary reader lives until the end of this full expression, so its context stays valid
  // while the items are read.
  carried.items = carried_items(read_wavpack_tag_items(WavPackInput::open_bytes(stream).context()), before, md);
  return carried;
}

}  // namespace orvane::audio
