// A piece of an array answer written in the compact form the page builds its
// values from without reading JSON: the piece's elements as a tape of 32-bit
// words (small integers, references to strings and to objects' key lists),
// the other numbers, and the strings as UTF-8 with their lengths in UTF-16
// units. A text that repeats in a column of the rows (a folder, a duration, a
// reason) is sent once. Writing it here, beside the answer's compression,
// spares the page's workers the JSON parse and the writing of that form.
//
// The layout, little-endian throughout, every part starting at a multiple of
// 8 bytes:
//   piece:  u32 magic (kCompactMagic: a zero byte, then "ORV", which no JSON
//           text starts with), u32 size of the piece's JSON text, u32 number
//           of parts, u32 zero; then the parts.
//   part:   u32 × 10: elements, reset (1: the string table and the key lists
//           start afresh), tape words, numbers, kept strings, own strings,
//           bytes of the narrow strings, bytes of the wide strings, bytes of
//           the key lists, zero; then the numbers (f64), the tape (i32), the
//           lengths of the kept and then of the own strings (u32: UTF-16
//           units, the top bit set for a wide string), the narrow strings'
//           UTF-8 (the kept, then the own), the wide strings' UTF-8 (the
//           same), the new key lists as a JSON array of arrays of strings,
//           zeros up to a multiple of 8.
// A wide string holds a character past U+00FF; the page decodes the narrow
// and the wide apart, so that one wide character does not double the memory
// of every string of its part.
// Tape words are a payload shifted left by three bits and a tag: 0 an integer
// in [-2^28, 2^28), 1 a kept string by its number in the table, 2 the next of
// the numbers (payload 0), 3 an array by its length (its elements follow), 4
// an object by its key list's number (its values follow), 5 null (0), false
// (1) or true (2), 6 an object by its number of keys (each key, a string, and
// its value follow: one with a key that is an array index, which objects put
// first, or a repeated key, set one by one as the page's parser would), 7 the
// next of the part's own strings (payload 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

inline constexpr std::uint32_t kCompactMagic = 0x56524f00;

// About how many bytes of the JSON text one part holds: the page builds one
// part a turn.
inline constexpr std::size_t kCompactPartText = 512 * 1024;

// The compact form of `piece`, the text of a JSON array. None when the text
// is not valid JSON, or holds what the compact form does not carry the way
// the page's JSON parser would read it (a lone surrogate, bytes that are not
// UTF-8, a number out of range): the piece then goes as JSON text.
std::optional<std::string> compact_array_piece(std::string_view piece, std::size_t part_text = kCompactPartText);
// The same, written into `out` (its memory is kept, so a buffer used again
// for the next piece costs no fresh memory); false where there is none, and
// `out` then holds nothing of use.
bool compact_array_piece_into(std::string_view piece, std::string& out, std::size_t part_text = kCompactPartText);

// The memory of the table of repeated strings, kept by a caller that writes
// piece after piece on one thread: each piece's table is then laid in the
// block the one before it grew, where a table of fresh strings grew the
// thread's heap a page at a time, each time on the lock of the address space
// that the window's main thread waits for too.
class CompactScratch {
 public:
  std::byte* data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  // Makes the block hold at least `bytes`, rounded up to a megabyte.
  void hold(std::size_t bytes);

 private:
  std::unique_ptr<std::byte[]> block_;
  std::size_t size_ = 0;
};
// The same as compact_array_piece_into, its table laid in `scratch`.
bool compact_array_piece_into(std::string_view piece, std::string& out, std::size_t part_text,
                              CompactScratch& scratch);

}  // namespace orvane::shell
