// Marker and loop positions of container chunks moved with the audio when a
// trim cuts frames out: WAV "cue " points with the labels, notes and region
// lengths of their "LIST" "adtl", "smpl" loops, AIFF "MARK" markers. Each
// function returns the changed copy of the chunk body; a body that is too
// short for what it declares is changed only as far as it goes. A cue or loop
// whose every frame is cut away is dropped with what belongs to it; one that
// keeps some of its frames starts at its first kept frame and ends at its last.
// An AIFF marker cut away is dropped, and the instrument loops and comments
// that name it let go of it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "audio/trim/silence_tracker.h"

namespace orvane::audio {

using ChunkBody = std::span<const std::uint8_t>;

// Whether any frame of [start, start + length) is kept; a length of 0 stands
// for the one frame at `start`.
bool any_frame_kept(const RegionList& regions, std::uint64_t start, std::uint64_t length);

// The cue points of a WAV: identifier to position (the sample offset) and the
// longest "ltxt" length given for it by the "adtl" lists (0 for a point).
struct CueSpan {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};
using CueSpans = std::map<std::uint32_t, CueSpan>;
CueSpans read_cue_spans(ChunkBody cue, std::span<const ChunkBody> lists);
// The identifiers of the cues none of whose frames are kept.
std::set<std::uint32_t> cues_cut_away(const CueSpans& cues, const RegionList& regions);

// "cue ": the points in `dropped` removed (and the count lowered), the others moved.
std::vector<std::uint8_t> shift_wav_cue(ChunkBody body, const RegionList& regions,
                                        const std::set<std::uint32_t>& dropped = {});
// "LIST": in an "adtl" list, the sub-chunks of dropped cues removed and every
// "ltxt" length cut to the kept frames of its region; other lists unchanged.
std::vector<std::uint8_t> shift_adtl_list(ChunkBody body, const RegionList& regions, const CueSpans& cues,
                                          const std::set<std::uint32_t>& dropped);
// "smpl": each loop's start moved, its inclusive end moved to the last kept
// frame of the loop; loops cut away entirely removed.
std::vector<std::uint8_t> shift_wav_smpl(ChunkBody body, const RegionList& regions);
// AIFF "MARK": a marker stands between two frames (position p before frame
// p), so it stays while it touches kept audio (a kept frame on either side);
// the identifiers of those that do not.
std::set<std::int16_t> aiff_marks_cut_away(ChunkBody mark, const RegionList& regions);
// "MARK": the markers in `dropped` removed (and the count lowered), the
// others moved.
std::vector<std::uint8_t> shift_aiff_mark(ChunkBody body, const RegionList& regions,
                                          const std::set<std::int16_t>& dropped = {});
// "INST": a sustain or release loop that names a dropped marker is switched
// off (no looping, both markers 0); the rest is unchanged.
std::vector<std::uint8_t> clear_aiff_inst_loops(ChunkBody body, const std::set<std::int16_t>& dropped);
// "COMT": a comment attached to a dropped marker is kept, unattached (marker 0).
std::vector<std::uint8_t> detach_aiff_comments(ChunkBody body, const std::set<std::int16_t>& dropped);

}  // namespace orvane::audio
