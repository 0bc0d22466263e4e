/*
 * Sorts the file's chunks into pieces that go before and after the sound chunk, applying the
 * caller's decision to each, then finds a place for the added ones. If the leading pieces fill
 * exactly the bytes they had, the file is patched in place around the audio; otherwise every chunk
 * is streamed to a temporary file that is renamed over the path. The size and cut-short checks of
 * the in-place route come before its first write, so those errors leave the file untouched.
 */
#include "audio/codecs/metadata_rewrite.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/container/streamed_container.h"
#include "audio/conversion_job.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace {

// Exactly one of body and copy is set. A copy points into the caller's chunk list, which must
// outlive the piece.
struct Piece {
  ChunkId id{};
  std::optional<std::vector<std::uint8_t>> body;  // written as given
  const FileChunk* copy = nullptr;                 // else this chunk of the file, as it is
};

// Bytes a chunk takes in the file: an 8-byte header, the body, and a pad byte when the body is
// odd. A body of 5 takes 14.
std::uint64_t whole_size(std::uint64_t body) { return 8 + body + (body & 1); }

std::uint64_t piece_size(const Piece& p) { return whole_size(p.body ? p.body->size() : p.copy->length); }

void append_piece(std::vector<std::uint8_t>& out, const FileHandle& f, const Piece& p, bool big_endian) {
  std::vector<std::uint8_t> copied;
  if (p.copy) copied = read_chunk_body(f, *p.copy);
  const std::vector<std::uint8_t>& body = p.body ? *p.body : copied;
  const std::size_t at = out.size();
  // Zero filling also supplies the pad byte; the size field below still stores the unpadded
  // length.
  out.resize(at + std::size_t(whole_size(body.size())), 0);
  std::memcpy(out.data() + at, p.id.data(), 4);
  big_endian ? put_be32(out.data() + at + 4, std::uint32_t(body.size()))
             : put_le32(out.data() + at + 4, std::uint32_t(body.size()));
  if (!body.empty()) std::memcpy(out.data() + at + 8, body.data(), body.size());
}

}  // namespace

void rewrite_metadata_chunks(const std::string& path, const FileHandle& f, std::uint64_t len,
                             const std::vector<FileChunk>& chunks, const MetadataRewrite& r) {
  const FileChunk& sound = *r.sound;
  std::vector<Piece> before, after;
  bool past_sound = false;
  for (const auto& c : chunks) {
    // Compared by address, so r.sound must point into this very list; an equal copy would never
    // match and all chunks would land before the audio.
    if (&c == r.sound) {
      past_sound = true;
      continue;
    }
    std::vector<Piece>& into = past_sound ? after : before;
    if (ChunkDecision d = r.decide(c)) {
      for (auto& n : *d) into.push_back({n.id, std::move(n.body), nullptr});
    } else {
      into.push_back({c.id, std::nullopt, &c});
    }
  }

  std::uint64_t added_size = 0;
  for (const NewChunk& n : r.added) added_size += whole_size(n.body.size());
  // Only padding kept from the file qualifies. The added chunks must fill it exactly or leave at
  // least 8 bytes, since a smaller gap cannot hold a chunk header.
  auto fits = [&](const Piece& p) {
    if (!r.padding || !p.copy || p.copy->id != *r.padding) return false;
    const std::uint64_t room = piece_size(p);
    return added_size == room || added_size + 8 <= room;
  };
  auto room = std::find_if(before.begin(), before.end(), fits);
  std::vector<Piece> added;
  for (const NewChunk& n : r.added) added.push_back({n.id, n.body, nullptr});
  if (!added.empty() && room != before.end()) {
    const std::uint64_t whole = piece_size(*room);
    // Padding that took 100 bytes and receives 14 leaves a new padding body of 78: 14 + 8 + 78 =
    // 100, so the audio keeps its offset.
    if (whole > added_size)
      added.push_back({*r.padding, std::vector<std::uint8_t>(std::size_t(whole - added_size - 8), 0), nullptr});
    room = before.erase(room);
    before.insert(room, added.begin(), added.end());
  } else {
    after.insert(after.end(), added.begin(), added.end());
  }

  // Both sides are built in memory before anything is written, because kept chunks are read from
  // the same file that the writes below overwrite.
  std::vector<std::uint8_t> head, tail;
  for (const Piece& p : before) append_piece(head, f, p, r.big_endian);
  for (const Piece& p : after) append_piece(tail, f, p, r.big_endian);
  // Room between the 12-byte container header and the sound chunk's own 8-byte header. A sound
  // offset of 44 gives 24, one chunk with a 16-byte body.
  const std::uint64_t old_head = sound.offset - 8 - 12;
  if (r.padding && head.size() < old_head && old_head - head.size() >= 8)
    append_piece(head, f, {*r.padding, std::vector<std::uint8_t>(std::size_t(old_head - head.size() - 8), 0), nullptr},
                 r.big_endian);
  const bool sound_whole = r.sound_stored_size <= len - sound.offset;
  if (!tail.empty() && !sound_whole) throw AudioError(r.sound_cut_short);
  const std::uint64_t sound_end = sound_whole ? chunk_end(sound.offset, r.sound_stored_size) : len;
  auto put_size = [&](std::uint8_t* p, std::uint64_t v) {
    r.big_endian ? put_be32(p, std::uint32_t(v)) : put_le32(p, std::uint32_t(v));
  };

  // Besides growth, a shrink that padding could not absorb also fails this test: one of under 8
  // bytes, or one with no padding id.
  if (head.size() == old_head) {
    const std::uint64_t new_len = sound_end + tail.size();
    if (new_len - 8 > 0xFFFFFFFFull) throw AudioError(r.file_too_large);
    f.write_at(12, head);
    if (!tail.empty()) f.write_at(sound_end, tail);
    // Cuts off old trailing chunks when the new tail is shorter.
    if (new_len != len) f.truncate(new_len);
    std::uint8_t size[4];
    // The container's size field leaves out its own first 8 bytes.
    put_size(size, new_len - 8);
    f.write_at(4, size);
    return;
  }

  // The chunks before the audio grew: the file is written anew.
  std::vector<StreamChunk> out;
  auto add = [&](const Piece& p) {
    out.push_back(p.body ? StreamChunk::owning(p.id, *p.body) : StreamChunk::copied(p.id, p.copy->offset, p.copy->length));
  };
  for (const Piece& p : before) add(p);
  out.push_back(StreamChunk::copied(sound.id, sound.offset, sound.length));
  for (const Piece& p : after) add(p);
  const std::filesystem::path temp = create_temp_file_for(path);
  StagedRemoval guard(temp);
  ContainerOptions options;
  options.file_too_large = r.file_too_large;
  options.chunk_too_large = r.file_too_large;
  write_container_file(temp.string(), r.magic, r.form_type, out, r.big_endian, ContainerSource{f.fd(), nullptr},
                       options);
  if (::rename(temp.c_str(), path.c_str()) != 0) throw_system_error(errno);
  guard.keep();
}

}  // namespace orvane::audio
