/*
 * Feeds one input to the WAV, AIFF and FLAC container code and traps when a result breaks a size
 * or round-trip rule. The bytes first go through the in-memory parsers, decoders, strips and
 * marker edits, then through temporary files for the calls that take a path. Damaged input may end
 * in an AudioError, which expect_clean absorbs so that the next step still runs. Another exception
 * type, a trap or a crash ends the process and so shows up as a finding.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wav/wav_decode.h"
#include "audio/container/chunks.h"
#include "audio/container/flac_blocks.h"
#include "audio/downsample/rescale_chunks.h"
#include "audio/multimono/strip_mono.h"
#include "audio/trim/marker_shift.h"
#include "audio/trim/trim_file.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

namespace {

using audio::AudioError;

// Only AudioError is caught: a std::length_error or std::bad_alloc from a bad size field still
// escapes. A __builtin_trap inside the callable is not an exception, so the checks made there
// cannot be swallowed.
template <class F>
void expect_clean(F&& f) {
  try {
    f();
  } catch (const AudioError&) {
    // A clear error is the right answer to damaged input.
  }
}

// An in-memory file with a path the file-based readers can open.
class MemoryFile {
 public:
  // An empty input still gives a usable, empty file. A failed or short write closes the descriptor
  // and leaves -1, so ok() is false and no reader sees half the input.
  MemoryFile(const std::uint8_t* data, std::size_t size) {
    fd_ = ::memfd_create("fuzz.wav", 0);
    if (fd_ >= 0 && size > 0 && ::write(fd_, data, size) != ssize_t(size)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Opening this path on Linux starts a new read position at 0, so the constructor need not rewind
  // after writing. The path works only while this object keeps the descriptor open.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

// A private folder for the trim's input and staged files, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/orvane-fuzz-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~ScratchFolder() {
    std::error_code ec;
    // An empty path means the folder was never made. The error code keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The silence trim of the bytes as a WAV and as an AIFF file.
void trim_as_files(std::span<const std::uint8_t> bytes) {
  // Static, so one folder serves all inputs of the process; opening with trunc replaces what the
  // previous input left.
  static ScratchFolder folder;
  if (folder.path().empty()) return;
  for (const char* name : {"take.wav", "take.aif"}) {
    const auto file = folder.path() / name;
    {
      // The inner scope closes the stream, which flushes the bytes to disk before the trim opens
      // the file.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    for (double db : {-60.0, -200.0})
      expect_clean([&] {
        // An empty result has no staged file. A staged one is deleted at once, or the folder would
        // grow with each input.
        if (auto out = audio::trim_file(file, true, nullptr, db, 0.001)) std::filesystem::remove(out->staged);
      });
  }
}

// The metadata writes into the bytes as a WAV and as an AIFF file: in place
// or written anew and renamed, then read back.
void write_metadata_as_files(std::span<const std::uint8_t> bytes) {
  // A real folder is used here because a rename cannot replace a /proc/self/fd path.
  static ScratchFolder folder;
  if (folder.path().empty()) return;
  audio::AudioMetadata md;
  md.set("USER_DESCRIPTION", "fuzz");
  md.set("NAME", "fuzz");
  md.fields["CodingHistory"] = std::string(700, 'h');  // a bext that grows
  const audio::WavCodec wav;
  const audio::AiffCodec aiff;
  for (const char* name : {"meta.wav", "meta.aif"}) {
    const auto file = folder.path() / name;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Index 5 is the first letter after "meta.", 'w' or 'a'. The cast gives both branches the
    // common base type, which the conditional needs to bind a reference without a copy.
    const audio::Codec& codec = name[5] == 'w' ? static_cast<const audio::Codec&>(wav) : aiff;
    expect_clean([&] {
      codec.write_metadata(file.string(), md);
      codec.read_metadata(file.string());
    });
  }
}

}  // namespace

int chunk_walker(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  // This loop stands outside expect_clean, so splitting and rebuilding may not throw even an
  // AudioError. Both byte orders are tried whatever the header says.
  for (bool big : {false, true}) {
    auto chunks = audio::parse_chunks(bytes, big);
    std::vector<audio::OutChunk> out;
    for (const auto& c : chunks) out.push_back(audio::OutChunk::borrowed(c.id, c.data));
    auto rebuilt = audio::write_container(audio::chunk_id("RIFF"), audio::chunk_id("WAVE"), out, big);
    if (audio::parse_chunks(rebuilt, big).size() != chunks.size()) __builtin_trap();
  }

  audio::WavCodec wav;
  expect_clean([&] {
    audio::WavDecodeOptions serial;
    serial.parallel = false;
    auto buf = audio::decode_wav_bytes(bytes, serial);
    // The outer vector holds one entry per channel, so the comparison after encoding is of channel
    // counts; the AIFF step below compares frames.
    if (buf.samples.size() != buf.channels) __builtin_trap();
    auto again = wav.encode(&buf);
    if (wav.decode(again).samples.size() != buf.samples.size()) __builtin_trap();
  });
  expect_clean([&] { wav.read_metadata_from_bytes(bytes); });
  audio::AiffCodec aiff;
  expect_clean([&] {
    auto buf = aiff.decode(bytes);
    if (buf.samples.size() != buf.channels) __builtin_trap();
    auto again = aiff.encode(&buf);
    if (aiff.decode(again).frames() != buf.frames()) __builtin_trap();
  });
  expect_clean([&] { aiff.read_metadata_from_bytes(bytes); });
  // The chunk-level dual-mono strip, and the marker moves of the trim over
  // every chunk body with a cut in the middle.
  expect_clean([&] { audio::strip_wav_to_mono(bytes); });
  expect_clean([&] { audio::strip_aiff_to_mono(bytes); });
  const audio::RegionList cut{{3, 40}, {100, 5000}};
  // Each body goes to each editor whatever its chunk id, so the editors also meet data of the
  // wrong kind.
  for (bool big : {false, true})
    for (const auto& c : audio::parse_chunks(bytes, big)) {
      // Without a list of dropped markers, entries are moved but none removed, so the size must
      // stay equal. The calls given such a list may shrink the body but never grow it.
      if (audio::shift_wav_cue(c.data, cut).size() != c.data.size()) __builtin_trap();
      if (audio::shift_wav_smpl(c.data, cut).size() > c.data.size()) __builtin_trap();
      if (audio::rescale_smpl_loops(c.data, 96000, 48000, 4000).size() != c.data.size()) __builtin_trap();
      // The same body plays both the cue chunk and its label list.
      const audio::ChunkBody lists[] = {c.data};
      const auto cues = audio::read_cue_spans(c.data, lists);
      const auto dropped = audio::cues_cut_away(cues, cut);
      if (audio::shift_wav_cue(c.data, cut, dropped).size() > c.data.size()) __builtin_trap();
      if (audio::shift_adtl_list(c.data, cut, cues, dropped).size() > c.data.size()) __builtin_trap();
      if (audio::shift_aiff_mark(c.data, cut).size() != c.data.size()) __builtin_trap();
      const auto marks = audio::aiff_marks_cut_away(c.data, cut);
      if (audio::shift_aiff_mark(c.data, cut, marks).size() > c.data.size()) __builtin_trap();
      if (audio::clear_aiff_inst_loops(c.data, marks).size() != c.data.size()) __builtin_trap();
      if (audio::detach_aiff_comments(c.data, marks).size() != c.data.size()) __builtin_trap();
    }
  // Where a reader of frame ranges finds the samples: always inside the bytes.
  for (auto locate : {&audio::locate_wav_pcm, &audio::locate_aiff_pcm})
    expect_clean([&] {
      const audio::PcmRegion r = locate(bytes);
      // The order matters: the first two tests guard the division and the subtraction. Dividing
      // also avoids overflow in frames * frame_bytes. With size 100, offset 44 and 4-byte frames,
      // 56 / 4 allows 14 frames and 15 traps.
      if (r.frame_bytes == 0 || r.offset > size || r.frames > (size - r.offset) / r.frame_bytes) __builtin_trap();
      // At most 64 frames are converted, so a huge frame count costs little memory.
      std::vector<std::vector<float>> planar(r.channels, std::vector<float>(std::min<std::uint64_t>(r.frames, 64)));
      std::vector<float*> out;
      for (auto& ch : planar) out.push_back(ch.data());
      r.convert(data + r.offset, planar.empty() ? 0 : planar[0].size(), out.data());
    });
  trim_as_files(bytes);
  expect_clean([&] { audio::parse_flac_blocks(bytes); });
  expect_clean([&] { audio::splice_flac_metadata(bytes, bytes); });

  MemoryFile file(data, size);
  if (file.ok()) {
    expect_clean([&] { wav.info(file.path()); });
    expect_clean([&] { wav.read_metadata(file.path()); });
    expect_clean([&] { aiff.info(file.path()); });
  }
  write_metadata_as_files(bytes);
  return 0;
}

}  // namespace orvane::fuzz
