/*
 * Rewrites the marker chunks of WAV and AIFF files so that they fit audio cut down to a list of
 * kept regions. Work goes in two steps: the original chunks are read to decide which ids lost
 * their audio, then that one set of dropped ids is passed to the functions that rewrite the
 * related chunks, so no reference to a removed marker remains in them. Regions, spans and markers
 * are all in positions before the cut, so the decisions must be made from unshifted bodies. The
 * rewriting functions return new bodies and leave their input alone.
 */
#include "audio/trim/marker_shift.h"

#include <algorithm>

#include "audio/text_util.h"

namespace orvane::audio {

namespace {

// Saturates at the largest 32-bit value instead of wrapping to a small position.
std::uint32_t moved32(std::uint64_t pos, const RegionList& regions) {
  return std::uint32_t(std::min<std::uint64_t>(map_trimmed_position(regions, pos), 0xFFFFFFFFu));
}

constexpr std::size_t kCuePoint = 24;
constexpr std::size_t kSmplHeader = 36;
constexpr std::size_t kSmplLoop = 24;

// Calls f(offset of the sub-chunk header, identifier, size) for each whole
// sub-chunk header of an "adtl" list body; nothing for other lists.
template <class F>
void each_adtl_entry(ChunkBody body, F f) {
  // The declared size is passed on unchecked and may run past the body, so callbacks test their
  // own bounds. The offset is 64-bit so that a huge size ends the walk instead of wrapping. Odd
  // sizes take a pad byte: size 5 advances by 14.
  const std::size_t n = body.size();
  if (n < 4 || !id_is(body.data(), "adtl")) return;
  std::uint64_t c = 4;
  while (c + 8 <= n) {
    const std::uint32_t size = le32(body.data() + c + 4);
    f(std::size_t(c), body.data() + c, size);
    c += 8 + std::uint64_t(size) + (size & 1);
  }
}

}  // namespace

// A length of zero is treated as one frame. With the region [100, 200) kept, a point at 199
// survives and one at 200 does not.
bool any_frame_kept(const RegionList& regions, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t end = start + std::max<std::uint64_t>(length, 1);
  for (const auto& r : regions)
    if (r.start < end && start < r.end) return true;
  return false;
}

CueSpans read_cue_spans(ChunkBody cue, std::span<const ChunkBody> lists) {
  CueSpans spans;
  if (cue.size() >= 4) {
    const std::uint64_t count = le32(cue.data());
    // The stored count is not relied on: reading stops at the last point that fits whole in the
    // body.
    for (std::uint64_t i = 0; i < count && 4 + (i + 1) * kCuePoint <= cue.size(); ++i) {
      const std::uint8_t* point = cue.data() + 4 + i * kCuePoint;
      // When an id occurs twice, the first point's start is kept.
      spans.emplace(le32(point), CueSpan{le32(point + 20), 0});
    }
  }
  for (ChunkBody list : lists)
    each_adtl_entry(list, [&](std::size_t at, const std::uint8_t* h, std::uint32_t size) {
      if (!id_is(h, "ltxt") || size < 8 || at + 16 > list.size()) return;
      auto it = spans.find(le32(h + 8));
      // Several "ltxt" entries may name one cue; the longest decides how far its span reaches.
      if (it != spans.end()) it->second.length = std::max<std::uint64_t>(it->second.length, le32(h + 12));
    });
  return spans;
}

std::set<std::uint32_t> cues_cut_away(const CueSpans& cues, const RegionList& regions) {
  std::set<std::uint32_t> out;
  for (const auto& [id, span] : cues)
    if (!any_frame_kept(regions, span.start, span.length)) out.insert(id);
  return out;
}

// Compacts the points in place: kept ones slide down over dropped ones, and the write offset does
// not overtake the point being read, so unread points stay intact.
std::vector<std::uint8_t> shift_wav_cue(ChunkBody body, const RegionList& regions,
                                        const std::set<std::uint32_t>& dropped) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < 4) return out;
  const std::uint64_t count = le32(out.data());
  std::size_t write = 4;
  std::uint32_t kept = 0;
  std::uint64_t i = 0;
  for (; i < count && 4 + (i + 1) * kCuePoint <= out.size(); ++i) {
    std::uint8_t* point = out.data() + 4 + i * kCuePoint;
    if (dropped.contains(le32(point))) continue;
    put_le32(point + 4, moved32(le32(point + 4), regions));    // dwPosition
    put_le32(point + 20, moved32(le32(point + 20), regions));  // dwSampleOffset
    if (out.data() + write != point) std::memmove(out.data() + write, point, kCuePoint);
    write += kCuePoint;
    ++kept;
  }
  if (kept == i) return out;  // nothing dropped: the body keeps its length and any tail
  // Subtracts the dropped points instead of storing the number kept, so entries that the count
  // claims beyond the whole points stay counted.
  put_le32(out.data(), std::uint32_t(count - (i - kept)));
  out.erase(out.begin() + std::ptrdiff_t(write), out.begin() + std::ptrdiff_t(4 + i * kCuePoint));
  return out;
}

// Entries vary in size, so the list is rebuilt by appending. The entries of dropped cues are left
// out, and an "ltxt" length is recomputed from its cue's original start.
std::vector<std::uint8_t> shift_adtl_list(ChunkBody body, const RegionList& regions, const CueSpans& cues,
                                          const std::set<std::uint32_t>& dropped) {
  if (body.size() < 4 || !id_is(body.data(), "adtl")) return {body.begin(), body.end()};
  std::vector<std::uint8_t> out(body.begin(), body.begin() + 4);
  std::size_t end = 4;
  each_adtl_entry(body, [&](std::size_t at, const std::uint8_t* h, std::uint32_t size) {
    // The last entry may claim more than is there, so the copy is cut at the end of the body.
    const std::size_t whole = std::min<std::uint64_t>(8 + std::uint64_t(size) + (size & 1), body.size() - at);
    end = at + whole;
    const bool has_id = size >= 4 && at + 12 <= body.size();
    if (has_id && dropped.contains(le32(h + 8))) return;
    const std::size_t from = out.size();
    out.insert(out.end(), h, h + whole);
    if (!id_is(h, "ltxt") || size < 8 || at + 16 > body.size()) return;
    auto it = cues.find(le32(h + 8));
    if (it == cues.end()) return;
    const std::uint64_t start = it->second.start, length = le32(h + 12);
    // Mapping both ends takes out whatever was cut between them. With [0, 100) and [200, 300)
    // kept, start 50 and length 200 map to 50 and 150, giving a new length of 100.
    const std::uint64_t kept = map_trimmed_position(regions, start + length) - map_trimmed_position(regions, start);
    put_le32(out.data() + from + 12, std::uint32_t(std::min<std::uint64_t>(kept, 0xFFFFFFFFu)));
  });
  out.insert(out.end(), body.begin() + std::ptrdiff_t(end), body.end());  // a partial header at the end
  return out;
}

std::vector<std::uint8_t> shift_wav_smpl(ChunkBody body, const RegionList& regions) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < kSmplHeader) return out;
  const std::uint64_t loops = le32(out.data() + 28);
  std::size_t write = kSmplHeader;
  std::uint32_t kept = 0;
  std::uint64_t i = 0;
  for (; i < loops && kSmplHeader + (i + 1) * kSmplLoop <= out.size(); ++i) {
    std::uint8_t* loop = out.data() + kSmplHeader + i * kSmplLoop;
    const std::uint64_t start = le32(loop + 8), end = le32(loop + 12);  // end is inclusive
    // A loop whose end lies before its start has no span to test, so it stays and just its start
    // is moved.
    if (end >= start && !any_frame_kept(regions, start, end - start + 1)) continue;
    put_le32(loop + 8, moved32(start, regions));
    // The exclusive end is mapped and then stepped back. With [100, 200) kept, a loop from 120 to
    // 199 becomes 20 to 99. A kept loop holds at least one kept frame, so the subtraction cannot
    // go below zero.
    if (end >= start) put_le32(loop + 12, moved32(end + 1, regions) - 1);
    if (out.data() + write != loop) std::memmove(out.data() + write, loop, kSmplLoop);
    write += kSmplLoop;
    ++kept;
  }
  if (kept == i) return out;
  put_le32(out.data() + 28, std::uint32_t(loops - (i - kept)));
  out.erase(out.begin() + std::ptrdiff_t(write), out.begin() + std::ptrdiff_t(kSmplHeader + i * kSmplLoop));
  return out;
}

namespace {

// Calls f(offset, length) for each whole marker of a "MARK" body: id (2),
// position (4), then a Pascal string padded to an even length.
template <class F>
void each_aiff_marker(ChunkBody body, F f) {
  if (body.size() < 2) return;
  const unsigned count = be16(body.data());
  std::size_t off = 2;
  for (unsigned i = 0; i < count && off + 7 <= body.size(); ++i) {
    // Counts the length byte too: a 4-letter name takes 5 bytes plus 1 of padding, making the
    // marker 12 bytes long.
    const std::size_t text = 1 + std::size_t(body[off + 6]);
    const std::size_t length = std::min(6 + text + (text & 1), body.size() - off);
    f(off, length);
    off += length;
  }
}

// Both ends are inclusive, unlike the frame test used for cues: an AIFF marker sits between
// frames, so one exactly at a region's end still borders kept audio.
bool touches_kept_audio(const RegionList& regions, std::uint64_t position) {
  for (const auto& r : regions)
    if (r.start <= position && position <= r.end) return true;
  return false;
}

}  // namespace

std::set<std::int16_t> aiff_marks_cut_away(ChunkBody mark, const RegionList& regions) {
  std::set<std::int16_t> out;
  each_aiff_marker(mark, [&](std::size_t off, std::size_t) {
    if (!touches_kept_audio(regions, be32(mark.data() + off + 2))) out.insert(std::int16_t(be16(mark.data() + off)));
  });
  return out;
}

// Expects the ids found by aiff_marks_cut_away on the same body. Names give markers different
// lengths, so the kept ones are copied one by one into a new body.
std::vector<std::uint8_t> shift_aiff_mark(ChunkBody body, const RegionList& regions,
                                          const std::set<std::int16_t>& dropped) {
  if (body.size() < 2) return {body.begin(), body.end()};
  std::vector<std::uint8_t> out(body.begin(), body.begin() + 2);
  std::size_t end = 2;
  unsigned kept = 0, seen = 0;
  each_aiff_marker(body, [&](std::size_t off, std::size_t length) {
    end = off + length;
    ++seen;
    if (dropped.contains(std::int16_t(be16(body.data() + off)))) return;
    const std::size_t at = out.size();
    out.insert(out.end(), body.begin() + std::ptrdiff_t(off), body.begin() + std::ptrdiff_t(off + length));
    put_be32(out.data() + at + 2, moved32(be32(body.data() + off + 2), regions));
    ++kept;
  });
  out.insert(out.end(), body.begin() + std::ptrdiff_t(end), body.end());  // whatever follows the markers
  if (kept != seen) {
    const unsigned count = be16(body.data()) - (seen - kept);
    out[0] = std::uint8_t(count >> 8);
    out[1] = std::uint8_t(count);
  }
  return out;
}

std::vector<std::uint8_t> clear_aiff_inst_loops(ChunkBody body, const std::set<std::int16_t>& dropped) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  // Six one-byte fields and the gain (2), then the sustain and the release
  // loop: play mode, begin marker, end marker (2 bytes each).
  for (const std::size_t loop : {std::size_t(8), std::size_t(14)}) {
    if (out.size() < loop + 6) break;
    const auto begin = std::int16_t(be16(out.data() + loop + 2)), end = std::int16_t(be16(out.data() + loop + 4));
    // Losing either marker leaves the loop without a boundary, so all six bytes are cleared, which
    // also sets the play mode to no looping.
    if (!dropped.contains(begin) && !dropped.contains(end)) continue;
    std::fill(out.begin() + std::ptrdiff_t(loop), out.begin() + std::ptrdiff_t(loop + 6), std::uint8_t(0));
  }
  return out;
}

// The comments and their text stay; a reference to a dropped marker becomes 0, which in AIFF means
// that no marker is linked. The body's size does not change.
std::vector<std::uint8_t> detach_aiff_comments(ChunkBody body, const std::set<std::int16_t>& dropped) {
  std::vector<std::uint8_t> out(body.begin(), body.end());
  if (out.size() < 2) return out;
  const unsigned count = be16(out.data());
  std::size_t off = 2;
  // Time stamp (4), marker (2), text length (2), the text padded to even.
  for (unsigned i = 0; i < count && off + 8 <= out.size(); ++i) {
    if (dropped.contains(std::int16_t(be16(out.data() + off + 4)))) {
      out[off + 4] = 0;
      out[off + 5] = 0;
    }
    const std::size_t text = be16(out.data() + off + 6);
    off += 8 + text + (text & 1);
  }
  return out;
}

}  // namespace orvane::audio
