// FLAC metadata through libFLAC's metadata chain, fed from memory or from the
// open file by callbacks: Vorbis comments become "TAG_" keys, pictures are
// read and written, the "iXML" application block carries the metadata XML
// document, and Soundminer's "SMED" block is recorded as present.
#include <FLAC/metadata.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/flac/flac_io.h"
#include "audio/io/file_io.h"
#include "audio/metadata/metadata_parsers.h"
#include "audio/metadata/metadata_xml.h"
#include "audio/safe_write.h"

namespace orvane::audio {

namespace {

constexpr std::uint32_t kRewritePadding = 1024;
// A block header stores its length in 24 bits, which makes 16777215 bytes the largest block.
constexpr std::uint32_t kMaxBlockLength = (1u << 24) - 1;
constexpr const char* kVendor = "Velcodex";
// The file's own COMMENT field, outside the description group.
constexpr std::string_view kFlacCommentKey = "FLAC_COMMENT";

// One pair of names, searched by vorbis when reading and by key when writing. Both columns must
// stay free of duplicates, since the first match wins.
struct FieldName {
  std::string_view vorbis;
  std::string_view key;  // after "TAG_"
};

// The left column must be upper case, because key_for_field compares it with an upper-cased name.
constexpr FieldName kFieldNames[] = {
    {"DATE", "Year"},
    {"ISRC", "ISRC"},
    {"TITLE", "Title"},
    {"ALBUM", "Album"},
    {"GENRE", "Genre"},
    {"ARTIST", "Artist"},
    {"COMMENT", "Comment"},
    {"CONTACT", "Contact"},
    {"ENCODER", "EncodingSettings"},
    {"VERSION", "Version"},
    {"COMPOSER", "Composer"},
    {"LANGUAGE", "Language"},
    {"LOCATION", "Location"},
    {"CONDUCTOR", "Conductor"},
    {"COPYRIGHT", "Copyright"},
    {"PERFORMER", "Performer"},
    {"DISCNUMBER", "DiscNumber"},
    {"TRACKNUMBER", "Track"},
    {"ALBUMARTIST", "AlbumArtist"},
    {"DESCRIPTION", "Description"},
    {"ORGANIZATION", "Publisher"},
};

// Deleting a chain also frees the blocks in it, so a block must have one owner: either a Block or
// the chain.
struct ChainDeleter {
  void operator()(FLAC__Metadata_Chain* c) const { FLAC__metadata_chain_delete(c); }
};
struct IteratorDeleter {
  void operator()(FLAC__Metadata_Iterator* i) const { FLAC__metadata_iterator_delete(i); }
};
struct BlockDeleter {
  void operator()(FLAC__StreamMetadata* b) const { FLAC__metadata_object_delete(b); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;
using Block = std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>;

// Known names match in any letter case, so "tracknumber" gives "TAG_Track". An unknown name keeps
// its spelling: "Mood" gives "TAG_Mood".
std::string key_for_field(std::string_view name) {
  const std::string upper = to_upper_unicode(name);
  for (const auto& f : kFieldNames)
    if (f.vorbis == upper) return fmt::format("TAG_{}", f.key);
  return fmt::format("TAG_{}", name);
}

// The way back from key_for_field, without the "TAG_" prefix: "Track" gives "TRACKNUMBER". Keys
// match case-sensitively here. Unknown names are upper-cased, so "Mood" is written as "MOOD",
// except those with one of the listed prefixes, which keep their letter case.
std::string field_for_key(std::string_view name) {
  for (const auto& f : kFieldNames)
    if (f.key == name) return std::string(f.vorbis);
  for (std::string_view keep : {"USER_", "BEXT_", "ASWG_", "STEINBERG_"})
    if (name.starts_with(keep)) return std::string(name);
  return to_upper_unicode(name);
}

// A Vorbis field name: printable ASCII without "=".
bool legal_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c > 0x7D || c == '=') return false;
  return true;
}

std::string_view as_text(const FLAC__byte* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

void read_comments(AudioMetadata& md, const FLAC__StreamMetadata_VorbisComment& vc) {
  // Holds mapped keys rather than raw names, so "Title" and "TITLE" count as the same field.
  std::set<std::string, std::less<>> seen;
  bool has_description = false;
  // A separate first pass, because a COMMENT may come before the DESCRIPTION that decides how it
  // is treated.
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    const auto& e = vc.comments[i];
    std::string_view text = e.entry ? as_text(e.entry, e.length) : std::string_view();
    has_description = has_description || to_upper_unicode(text.substr(0, text.find('='))) == "DESCRIPTION";
  }
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    const auto& e = vc.comments[i];
    if (!e.entry) continue;
    std::string_view text = as_text(e.entry, e.length);
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key = key_for_field(utf8_lossy(text.substr(0, eq)));
    // A field with several values gives its first.
    if (!seen.insert(key).second) continue;
    const std::string value = utf8_lossy(text.substr(eq + 1));
    if (key == "TAG_Comment") {
      // COMMENT is a field of its own beside DESCRIPTION: kept as it is, and
      // the description only when the file has no DESCRIPTION.
      md.fields[std::string(kFlacCommentKey)] = value;
      if (has_description) continue;
    }
    md.set(key, value);
  }
}

void read_picture(AudioMetadata& md, const FLAC__StreamMetadata_Picture& p) {
  Picture pic;
  pic.type = std::uint32_t(p.type);
  if (p.mime_type) pic.mime_type = p.mime_type;
  if (p.description)
    pic.description = utf8_lossy(std::string_view(reinterpret_cast<const char*>(p.description)));
  if (p.data && p.data_length) pic.data.assign(p.data, p.data + p.data_length);
  md.pictures.push_back(std::move(pic));
}

// The array of five is four characters and the closing zero, and only the four are compared. The
// type is tested first because data is a union, whose application member is meaningful only for
// application blocks.
bool is_application(const FLAC__StreamMetadata* b, const char (&id)[5]) {
  return b->type == FLAC__METADATA_TYPE_APPLICATION &&
         std::memcmp(b->data.application.id, id, 4) == 0;
}

// The blocks libFLAC's reader finds: comments of the first VORBIS_COMMENT,
// pictures and iXML documents. False when the blocks cannot be read.
bool read_with_chain(AudioMetadata& md, FlacIo io) {
  Chain chain(FLAC__metadata_chain_new());
  if (!chain) return false;
  if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &io, flac_io_callbacks()))
    return false;
  Iterator it(FLAC__metadata_iterator_new());
  if (!it) return false;
  FLAC__metadata_iterator_init(it.get(), chain.get());
  bool comments_read = false;
  // The iterator already stands on the first block after init, so the test comes at the end.
  do {
    const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
    if (b->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !comments_read) {
      read_comments(md, b->data.vorbis_comment);
      comments_read = true;
    } else if (b->type == FLAC__METADATA_TYPE_PICTURE) {
      read_picture(md, b->data.picture);
    } else if (is_application(b, "iXML") && b->length >= 4) {
      // The block length includes the four id bytes, which are not part of data. The test for at
      // least 4 keeps the subtraction from wrapping.
      parse_ixml(md, utf8_lossy(as_text(b->data.application.data, b->length - 4)));
    }
  } while (FLAC__metadata_iterator_next(it.get()));
  return true;
}

// Walks the block headers directly for the application blocks, so an intact
// iXML block is found even when another block is too damaged for the reader,
// and Soundminer's "SMED" block is noticed.
void scan_application_blocks(AudioMetadata& md, const FlacIo& io, bool want_ixml) {
  std::uint8_t h[4];
  if (io.size < 5 || !io.read_at(0, h) || std::memcmp(h, "fLaC", 4) != 0) return;
  std::uint64_t pos = 4;
  for (;;) {
    // From here h holds a block header: a last-block flag and 7-bit type in the first byte, then a
    // big-endian length. 84 00 01 00 is a last block of type 4 with 256 bytes.
    if (!io.read_at(pos, h)) return;
    const std::uint64_t len = (std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | h[3];
    const std::uint64_t end = pos + 4 + len;
    // A length that runs past the data ends the walk, as there is no way to find the next header.
    // What was found before it is kept.
    if (end > io.size) return;
    if ((h[0] & 0x7F) == FLAC__METADATA_TYPE_APPLICATION && len >= 4) {
      std::uint8_t id[4];
      if (!io.read_at(pos + 4, id)) return;
      if (std::memcmp(id, "SMED", 4) == 0) {
        md.set("Soundminer", "present");
      } else if (want_ixml && std::memcmp(id, "iXML", 4) == 0) {
        // The document starts 8 bytes into the block, after the header and the id, so its size is
        // len - 4.
        std::string doc(std::size_t(len - 4), '\0');
        if (!io.read_at(pos + 8,
                        std::span(reinterpret_cast<std::uint8_t*>(doc.data()), doc.size())))
          return;
        // Text that is not valid UTF-8 is skipped here, while read_with_chain converts it with
        // utf8_lossy.
        if (is_valid_utf8(doc)) parse_ixml(md, doc);
      }
    }
    if (h[0] & 0x80) return;
    pos = end;
    // Ends the walk when the data stops without a block flagged as last.
    if (pos >= io.size) return;
  }
}

// The scan looks for iXML only if the chain failed; otherwise the same document would be parsed
// twice. After a failed chain the result has no comments or pictures, and no error is raised for
// it.
AudioMetadata read_from(const FlacIo& io) {
  AudioMetadata md;
  const bool read = read_with_chain(md, io);
  scan_application_blocks(md, io, !read);
  return md;
}

const char* chain_status_text(FLAC__Metadata_ChainStatus status) {
  switch (status) {
    case FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE:
      return "not a FLAC file";
    case FLAC__METADATA_CHAIN_STATUS_BAD_METADATA:
      return "the file's metadata blocks are damaged";
    case FLAC__METADATA_CHAIN_STATUS_READ_ERROR:
      return "the file could not be read";
    case FLAC__METADATA_CHAIN_STATUS_SEEK_ERROR:
      return "the file could not be sought";
    case FLAC__METADATA_CHAIN_STATUS_WRITE_ERROR:
      return "the file could not be written";
    case FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR:
      return "out of memory";
    default:
      // Other states use libFLAC's own text, indexed by the status value.
      return FLAC__Metadata_ChainStatusString[status];
  }
}

[[noreturn]] void write_failed(std::string_view why) {
  throw AudioError(fmt::format("Failed to write FLAC metadata: {}", why));
}

// Never returns null: a failed allocation throws, so callers use the result without a test.
Block new_block(FLAC__MetadataType type) {
  Block b(FLAC__metadata_object_new(type));
  if (!b) write_failed("out of memory");
  return b;
}

Block comment_block(const AudioMetadata& md) {
  Block vc = new_block(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  // The const_cast only satisfies the C signature. The true argument below makes libFLAC copy the
  // string, as it does for the entries, whose buffers last for one loop pass.
  FLAC__StreamMetadata_VorbisComment_Entry vendor{
      FLAC__uint32(std::strlen(kVendor)),
      reinterpret_cast<FLAC__byte*>(const_cast<char*>(kVendor))};
  if (!FLAC__metadata_object_vorbiscomment_set_vendor_string(vc.get(), vendor, true))
    write_failed("out of memory");
  const auto own_comment = md.fields.find(kFlacCommentKey);
  for (const auto& [key, value] : md.fields) {
    if (key.size() < 4 || !key.starts_with("TAG_")) continue;
    // Reading can store one COMMENT under both keys. Only the FLAC_COMMENT value is written, after
    // the loop, so the file does not get two COMMENT fields.
    if (key == "TAG_Comment" && own_comment != md.fields.end()) continue;
    // "TAG_Track" with value "7" becomes "TRACKNUMBER=7". A key of just "TAG_" gives an empty
    // name, which the next test drops.
    const std::string field = field_for_key(std::string_view(key).substr(4));
    // A name Vorbis comments cannot hold would make the block unreadable.
    if (!legal_field_name(field)) continue;
    std::string entry = field + "=" + utf8_lossy(value);
    FLAC__StreamMetadata_VorbisComment_Entry e{FLAC__uint32(entry.size()),
                                               reinterpret_cast<FLAC__byte*>(entry.data())};
    if (!FLAC__metadata_object_vorbiscomment_append_comment(vc.get(), e, true))
      write_failed("out of memory");
  }
  if (own_comment != md.fields.end()) {
    std::string entry = "COMMENT=" + utf8_lossy(own_comment->second);
    FLAC__StreamMetadata_VorbisComment_Entry e{FLAC__uint32(entry.size()),
                                               reinterpret_cast<FLAC__byte*>(entry.data())};
    if (!FLAC__metadata_object_vorbiscomment_append_comment(vc.get(), e, true))
      write_failed("out of memory");
  }
  return vc;
}

Block picture_block(const Picture& p) {
  Block b = new_block(FLAC__METADATA_TYPE_PICTURE);
  // Types above the last one libFLAC defines are stored as "other", so the cast stays within the
  // enum.
  b->data.picture.type = p.type <= FLAC__STREAM_METADATA_PICTURE_TYPE_PUBLISHER_LOGOTYPE
                             ? FLAC__StreamMetadata_Picture_Type(p.type)
                             : FLAC__STREAM_METADATA_PICTURE_TYPE_OTHER;
  std::string mime = p.mime_type;
  std::string description = utf8_lossy(p.description);
  // Data is capped at one byte over the block limit before the cast to 32 bits. Without the cap, a
  // size of 4294967306 would turn into 10 and pass as a small picture; with it, the block stays
  // too long and write_metadata refuses it.
  if (!FLAC__metadata_object_picture_set_mime_type(b.get(), mime.data(), true) ||
      !FLAC__metadata_object_picture_set_description(
          b.get(), reinterpret_cast<FLAC__byte*>(description.data()), true) ||
      !FLAC__metadata_object_picture_set_data(
          b.get(), const_cast<FLAC__byte*>(p.data.data()),
          FLAC__uint32(std::min<std::size_t>(p.data.size(), kMaxBlockLength + 1)), true))
    write_failed("out of memory");
  return b;
}

Block application_block(const char (&id)[5], std::string_view data) {
  Block b = new_block(FLAC__METADATA_TYPE_APPLICATION);
  std::memcpy(b->data.application.id, id, 4);
  // The id is not part of data, but libFLAC counts its 4 bytes in the block's length. The cap
  // works as in picture_block, so oversized text is refused and not cut.
  if (!FLAC__metadata_object_application_set_data(
          b.get(), reinterpret_cast<FLAC__byte*>(const_cast<char*>(data.data())),
          std::uint32_t(std::min<std::size_t>(data.size(), kMaxBlockLength + 1)), true))
    write_failed("out of memory");
  return b;
}

// The blocks a write makes anew; every other block (stream info, seek
// table, cue sheet, other programs' application blocks) stays.
bool removed_on_write(const FLAC__StreamMetadata* b) {
  // Old padding goes too, so that its space can be used by the new blocks. Of the application
  // blocks only iXML goes; a "SMED" block stays.
  const FLAC__MetadataType t = b->type;
  return t == FLAC__METADATA_TYPE_VORBIS_COMMENT || t == FLAC__METADATA_TYPE_PICTURE ||
         is_application(b, "iXML") || t == FLAC__METADATA_TYPE_PADDING;
}

// The metadata's length in the file: every block with its 4-byte header.
std::uint64_t metadata_length(FLAC__Metadata_Chain* chain) {
  Iterator it(FLAC__metadata_iterator_new());
  if (!it) write_failed("out of memory");
  FLAC__metadata_iterator_init(it.get(), chain);
  std::uint64_t total = 0;
  // A block's length leaves out its own header, hence the 4. The "fLaC" marker is not counted,
  // which does no harm because totals are only compared with each other.
  do total += 4 + FLAC__metadata_iterator_get_block(it.get())->length;
  while (FLAC__metadata_iterator_next(it.get()));
  return total;
}

}  // namespace

AudioMetadata FlacCodec::read_metadata(const std::string& path) const {
  FileHandle f(path, FileHandle::Mode::Read);
  std::uint8_t magic[4];
  // The marker is checked before libFLAC is used, so a file of another format throws here instead
  // of giving empty metadata.
  if (!f.read_at(0, magic)) throw_end_of_data();
  if (std::memcmp(magic, "fLaC", 4) != 0) throw AudioError("Not a valid FLAC file");
  return read_from(FlacIo::over_file(f.fd()));
}

// Unlike read_metadata this does not check the marker, so bytes without it raise no error here.
AudioMetadata FlacCodec::read_metadata_from_bytes(ByteView bytes) const {
  return read_from(FlacIo::over_memory(bytes));
}

void FlacCodec::write_metadata(const std::string& path, const AudioMetadata& metadata) const {
  const auto opened = open_for_metadata_write(path);
  // io borrows the descriptor, so opened must live until the last callback has run.
  FlacIo io = FlacIo::over_file(opened->fd());
  const FLAC__IOCallbacks callbacks = flac_io_callbacks();

  Chain chain(FLAC__metadata_chain_new());
  if (!chain) write_failed("out of memory");
  // Without the file's own STREAMINFO the result would not be a FLAC file.
  if (!FLAC__metadata_chain_read_with_callbacks(chain.get(), &io, callbacks))
    write_failed(chain_status_text(FLAC__metadata_chain_status(chain.get())));
  // Must be measured before the loop below deletes blocks, since this is the space an in-place
  // write has to fill exactly.
  const std::uint64_t old_length = metadata_length(chain.get());

  Iterator it(FLAC__metadata_iterator_new());
  if (!it) write_failed("out of memory");
  FLAC__metadata_iterator_init(it.get(), chain.get());
  std::optional<std::string> old_ixml;
  do {
    const FLAC__StreamMetadata* b = FLAC__metadata_iterator_get_block(it.get());
    // The text is copied before the deletion below frees its block. Only the first iXML document
    // is kept for merging, though all of them are removed.
    if (!old_ixml && is_application(b, "iXML") && b->length >= 4)
      old_ixml = utf8_lossy(as_text(b->data.application.data, b->length - 4));
    // Deleting moves the iterator back to the previous block, so the step in the loop condition
    // lands on the block after the deleted one and skips none. libFLAC will not delete the first
    // block, which must be STREAMINFO. The false asks for real removal instead of padding in its
    // place.
    if (removed_on_write(b) && !FLAC__metadata_iterator_delete_block(it.get(), false))
      write_failed("the file's first metadata block is not STREAMINFO");
  } while (FLAC__metadata_iterator_next(it.get()));

  std::vector<Block> blocks;
  blocks.push_back(comment_block(metadata));
  for (const auto& p : metadata.pictures) blocks.push_back(picture_block(p));
  const std::string fresh = metadata_xml(metadata);
  // With an old document, the new text is merged with it; otherwise the fresh one is stored alone.
  blocks.push_back(application_block("iXML", old_ixml ? merged_metadata_xml(*old_ixml, metadata, fresh) : fresh));
  // Checked for all blocks before any is inserted, because a longer length would not fit the
  // 24-bit header field.
  for (const auto& b : blocks)
    if (b->length > kMaxBlockLength)
      write_failed(fmt::format("a metadata block of {} bytes exceeds FLAC's limit of {} bytes",
                               b->length, kMaxBlockLength));
  // The iterator was left on the last remaining block and moves to each one it inserts. The file
  // therefore gets its kept blocks first, then comments, pictures and iXML in this order.
  for (auto& b : blocks) {
    if (!FLAC__metadata_iterator_insert_block_after(it.get(), b.get()))
      write_failed("out of memory");
    // Released only after success: on failure the chain has not taken the block, and Block must
    // still free it. Without the release both would free it.
    b.release();  // the chain owns it now
  }

  // In place when the old metadata has room for the new blocks and a padding
  // block filling the rest; otherwise the file is rewritten with 1024 bytes of
  // padding.
  const std::uint64_t new_length = metadata_length(chain.get());
  // The 4 is the padding block's own header. With 5000 old and 4200 new bytes the padding is 796,
  // and 4200 + 4 + 796 = 5000. With 4204 old bytes an empty padding block fits exactly; with 4203
  // there is no room, and 1024 is used.
  const std::uint64_t padding =
      old_length >= new_length + 4 ? old_length - new_length - 4 : kRewritePadding;
  Block pad = new_block(FLAC__METADATA_TYPE_PADDING);
  // If the cap applies, the total no longer equals the old length and the file is rewritten.
  pad->length = std::uint32_t(std::min<std::uint64_t>(padding, kMaxBlockLength));
  if (!FLAC__metadata_iterator_insert_block_after(it.get(), pad.get()))
    write_failed("out of memory");
  pad.release();

  // The false keeps libFLAC from adjusting the padding itself, so a temporary file is needed
  // exactly when the total length changed. The answer also decides which write function may be
  // called, as libFLAC refuses the wrong one. The in-place write leaves the audio where it is.
  if (!FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), false)) {
    if (!FLAC__metadata_chain_write_with_callbacks(chain.get(), false, &io, callbacks))
      write_failed(chain_status_text(FLAC__metadata_chain_status(chain.get())));
    return;
  }
  // The rewrite goes into a new file beside this one that then replaces it.
  const std::filesystem::path temp = create_temp_file_for(path);
  // Deletes the new file on every way out before keep is set, including the exceptions from
  // write_failed. It refers to temp, so temp must be declared before it.
  struct Remove {
    const std::filesystem::path& p;
    bool keep = false;
    ~Remove() {
      if (!keep) ::unlink(p.c_str());
    }
  } remove{temp};
  // Declared after remove, so on failure the file is closed before it is unlinked.
  FileHandle out(temp.string(), FileHandle::Mode::ReadWrite);
  FlacIo out_io = FlacIo::over_file(out.fd());
  // libFLAC writes the new metadata to out_io and copies the audio after it from io, so the
  // original stays intact until the rename.
  if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), false, &io, callbacks,
                                                              &out_io, callbacks))
    write_failed(chain_status_text(FLAC__metadata_chain_status(chain.get())));
  if (::rename(temp.c_str(), path.c_str()) != 0) write_failed(system_error_text(errno));
  // After the rename the temporary name no longer belongs to this write and must not be unlinked.
  remove.keep = true;
}

}  // namespace orvane::audio
