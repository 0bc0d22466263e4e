/*
 * Parses FLAC metadata blocks and builds a new stream head from two parsed streams. Parsed blocks
 * are spans into the input, so the input must stay alive until their bodies are copied into a head
 * or an owned block. read_flac_metadata_head supplies just enough of a file for parse_flac_blocks
 * to succeed or fail on it.
 */
#include "audio/container/flac_blocks.h"

#include <algorithm>
#include <cstring>
#include <deque>

#include "audio/audio_error.h"
#include "audio/io/file_io.h"

namespace orvane::audio {

FlacBlocks parse_flac_blocks(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "fLaC", 4) != 0)
    throw AudioError("Not a FLAC file");
  FlacBlocks out;
  std::size_t off = 4;
  // The length check below keeps off at or under the size, so this subtraction cannot wrap.
  while (bytes.size() - off >= 4) {
    std::uint8_t header = bytes[off];
    std::size_t len = (std::size_t(bytes[off + 1]) << 16) | (std::size_t(bytes[off + 2]) << 8) |
                      bytes[off + 3];
    std::size_t body = off + 4;
    if (len > bytes.size() - body) break;
    out.blocks.push_back({std::uint8_t(header & 0x7F), bytes.subspan(body, len)});
    off = body + len;
    // The top bit marks the last metadata block. Reaching the end of the bytes without seeing it
    // counts as truncation.
    if (header & 0x80) {
      out.audio_offset = off;
      return out;
    }
  }
  throw AudioError("Truncated FLAC metadata");
}

FlacSplicedHead splice_flac_head(std::span<const std::uint8_t> original, std::span<const std::uint8_t> encoded,
                                 const FlacPositionMap& positions) {
  FlacBlocks orig = parse_flac_blocks(original);
  FlacBlocks enc = parse_flac_blocks(encoded);
  auto info = std::find_if(enc.blocks.begin(), enc.blocks.end(),
                           [](const FlacBlock& b) { return b.block_type == 0; });
  if (info == enc.blocks.end()) throw AudioError("Encoded FLAC has no STREAMINFO");
  // STREAMINFO has to be the first block of a FLAC stream. It and the seek tables describe the
  // encoded frames, so the original's copies are dropped.
  std::vector<FlacBlock> list{*info};
  for (const auto& b : enc.blocks)
    if (b.block_type == 3) list.push_back(b);
  // The list holds spans into these bodies, so they must live until the head is filled. A deque
  // does not relocate its elements as it grows.
  std::deque<std::vector<std::uint8_t>> moved;  // the cue sheets' new bodies
  for (const auto& b : orig.blocks) {
    if (b.block_type == 0 || b.block_type == 3) continue;
    // An empty map tests false, and cue sheets are then carried over unchanged.
    if (positions && b.block_type == kFlacCuesheetBlock)
      list.push_back({b.block_type, moved.emplace_back(move_flac_cuesheet(b.data, positions))});
    else
      list.push_back(b);
  }

  FlacSplicedHead out;
  out.encoded_audio_offset = enc.audio_offset;
  std::size_t size = 4;
  for (const auto& b : list) size += 4 + b.data.size();
  out.head.reserve(size);
  out.head.insert(out.head.end(), {'f', 'L', 'a', 'C'});
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& b = list[i];
    std::size_t len = b.data.size();
    // Parsing stripped the last-block bit, so it is set afresh on the final entry alone: a PICTURE
    // block in last place gets 6 | 0x80 = 0x86.
    out.head.push_back(std::uint8_t(b.block_type | (i + 1 == list.size() ? 0x80 : 0)));
    out.head.push_back(std::uint8_t(len >> 16));
    out.head.push_back(std::uint8_t(len >> 8));
    out.head.push_back(std::uint8_t(len));
    out.head.insert(out.head.end(), b.data.begin(), b.data.end());
  }
  return out;
}

std::vector<std::uint8_t> splice_flac_metadata(std::span<const std::uint8_t> original,
                                               std::span<const std::uint8_t> encoded) {
  FlacSplicedHead spliced = splice_flac_head(original, encoded);
  std::vector<std::uint8_t> out = std::move(spliced.head);
  out.reserve(out.size() + encoded.size() - spliced.encoded_audio_offset);
  out.insert(out.end(), encoded.begin() + std::ptrdiff_t(spliced.encoded_audio_offset), encoded.end());
  return out;
}

std::vector<std::uint8_t> read_flac_metadata_head(const FileHandle& file) {
  const std::uint64_t length = file.length();
  std::vector<std::uint8_t> head;
  // Read in pieces as the block headers ask for more.
  auto have = [&](std::uint64_t n) {
    n = std::min(n, length);
    if (n <= head.size()) return;
    const std::size_t at = head.size();
    // Grows by at least 64 KiB where the file allows, so a run of small blocks does not cost a
    // read each. The resize can move the buffer, so pointers into head must be taken after the
    // call.
    const std::uint64_t want = std::min(length, std::max<std::uint64_t>(n, at + (std::uint64_t(1) << 16)));
    head.resize(std::size_t(want));
    if (!file.read_at(at, std::span(head).subspan(at))) throw_end_of_data();
  };
  have(4);
  if (head.size() < 4 || std::memcmp(head.data(), "fLaC", 4) != 0) {
    head.resize(std::min<std::size_t>(head.size(), 4));
    return head;
  }
  std::uint64_t end = 4;
  for (;;) {
    have(end + 4);
    if (end + 4 > head.size()) break;
    const std::uint8_t* h = head.data() + end;
    // The declared length may run past the file. The next have() stops at the file's end, and the
    // size check after it leaves the loop.
    end += 4 + ((std::uint64_t(h[1]) << 16) | (std::uint64_t(h[2]) << 8) | h[3]);
    if (h[0] & 0x80) break;
  }
  have(end);
  // Drops the bytes read ahead. If a block claims more than the file holds, all of the file is
  // kept and parsing it reports the truncation.
  head.resize(std::size_t(std::min<std::uint64_t>(end, head.size())));
  return head;
}

std::vector<FlacMetadataBlock> carried_flac_blocks(const std::string& path) {
  const std::vector<std::uint8_t> head = read_flac_metadata_head(FileHandle(path, FileHandle::Mode::Read));
  std::vector<FlacMetadataBlock> out;
  // Bodies are copied because the parsed spans point into head, which is destroyed on return.
  for (const auto& b : parse_flac_blocks(head).blocks)
    if (b.block_type != 0 && b.block_type != 3) out.push_back({b.block_type, {b.data.begin(), b.data.end()}});
  return out;
}

}  // namespace orvane::audio
