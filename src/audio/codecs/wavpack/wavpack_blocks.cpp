/*
 * Walks a run of WavPack blocks in place and rewrites the frame index in each header. A block that
 * carries a checksum then has its metadata items searched for it and the sum made again, and the
 * library verifies the block before the walk goes on. The first problem ends the walk with false,
 * and the blocks before it keep their new index.
 */
#include "audio/codecs/wavpack/wavpack_blocks.h"

#include <wavpack/wavpack.h>

#include <cstring>

namespace orvane::audio {

namespace {

constexpr std::size_t kHeaderSize = 32;

std::uint32_t get_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

void set_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

// The block checksum: a running sum over the 16-bit words of everything in
// the block before the checksum's own metadata item, stored in 4 bytes or
// folded into 2.
bool restamp_checksum(std::uint8_t* block, std::size_t size) {
  std::size_t pos = kHeaderSize;
  while (pos + 2 <= size) {
    const std::uint8_t id = block[pos];
    std::size_t words = block[pos + 1], head = 2;
    if (id & ID_LARGE) {
      if (pos + 4 > size) return false;
      words |= (std::size_t(block[pos + 2]) << 8) | (std::size_t(block[pos + 3]) << 16);
      head = 4;
    }
    // Item sizes count 16-bit words: a size byte of 5 means 10 bytes. Starting from 32, `pos`
    // therefore stays even, and the sum below takes whole words.
    const std::size_t length = words * 2;
    if (pos + head + length > size) return false;
    if ((id & ID_UNIQUE) == ID_BLOCK_CHECKSUM) {
      if (length != 2 && length != 4) return false;
      std::uint32_t sum = std::uint32_t(-1);
      for (std::size_t i = 0; i + 1 < pos; i += 2)
        sum = sum * 3 + block[i] + (std::uint32_t(block[i + 1]) << 8);
      std::uint8_t* out = block + pos + head;
      if (length == 4) {
        set_le32(out, sum);
      } else {
        sum ^= sum >> 16;
        out[0] = std::uint8_t(sum);
        out[1] = std::uint8_t(sum >> 8);
      }
      return true;
    }
    pos += head + length;
  }
  return false;
}

}  // namespace

bool shift_wavpack_blocks(std::span<std::uint8_t> stream, std::uint64_t offset) {
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::uint8_t* b = stream.data() + pos;
    if (stream.size() - pos < kHeaderSize || std::memcmp(b, "wvpk", 4) != 0) return false;
    const std::size_t size = std::size_t(get_le32(b + 4)) + 8;
    if (size < kHeaderSize || size > stream.size() - pos) return false;
    const std::uint64_t index = (std::uint64_t(b[10]) << 32) + get_le32(b + 16) + offset;
    if (index >> 40) return false;
    // The index has 40 bits, the top eight apart in byte 10: 0xFFFFFFFF moved by 1 gives 0 here
    // and 1 there. It is written before the checksum is made, because that covers the header.
    set_le32(b + 16, std::uint32_t(index));
    b[10] = std::uint8_t(index >> 32);
    if ((get_le32(b + 24) & HAS_CHECKSUM) && !restamp_checksum(b, size)) return false;
    if (!WavpackVerifySingleBlock(b, 1)) return false;
    pos += size;
  }
  return true;
}

}  // namespace orvane::audio
