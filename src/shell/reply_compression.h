// Large answers travel to the page compressed. The page fetches them over the
// app's URI scheme, where every 8 KiB of a response costs the window's main
// loop a turn and a message to the page's process, so fewer bytes make a
// shorter hand-over. The text is cut into pieces that are compressed apart
// (gzip at its fastest levels) on the data-parallel pool, so the page can
// fetch and unpack them side by side and join the texts in order.
#pragma once

#include "shell/compact_answer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// The size of the uncompressed text of one piece.
inline constexpr std::size_t kReplyPieceSize = std::size_t{8} << 20;

// `text` in pieces of at most `piece_size` bytes, each a gzip stream.
std::vector<std::shared_ptr<const std::string>> gzip_pieces(std::string_view text,
                                                            std::size_t piece_size = kReplyPieceSize);

// About the size of the text of one piece of an array answer: small enough
// that the page takes in one piece's value between two frames.
inline constexpr std::size_t kArrayPieceSize = std::size_t{2} << 20;

// A JSON array answer cut between its top-level elements, each piece itself
// a JSON array of whole elements (the first piece keeps the text's opening,
// the last its end), cut at the first comma from every `piece_size` bytes on.
// The page parses each piece as it arrives and joins their elements. The
// pieces' texts together are the text plus one byte a cut (two brackets for
// the comma). None when the text is not one array whose elements can be told
// apart (it then goes in plain pieces, and fails to parse where it is read).
std::optional<std::vector<std::shared_ptr<const std::string>>> gzip_array_pieces(
    std::string_view text, std::size_t piece_size = kArrayPieceSize);
// Where gzip_array_pieces cuts: the offsets of the top-level commas it cuts
// at (empty when the text is one piece), or none.
std::optional<std::vector<std::size_t>> array_cuts(std::string_view text, std::size_t piece_size);

// Piece `i` of an array answer cut at `cuts` (as array_cuts gives them),
// compressed: the same bytes as gzip_array_pieces gives for it.
std::string gzip_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i);

// Piece `i` as the page is sent it: its compact form (compact_answer.h)
// compressed, or, where it has none, its JSON text compressed, the same bytes
// as gzip_array_piece gives for it. The first piece comes in smaller parts.
std::string packed_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i);

// The working memory of packing pieces one after another on one thread: the
// piece's text, its compact form, the compressor's output and the compact
// form's table of repeated strings, each kept at the largest size it
// reached. Packed in fresh memory, every piece was faulted in page by page
// and given back (some hundred megabytes of faults for a million-record
// answer), on the lock of the address space that the window's main thread
// waits for too.
struct PieceScratch {
  std::string piece, compact, gzip;
  CompactScratch table;
};
// The same as packed_array_piece, working in `scratch`.
std::string packed_array_piece(std::string_view text, const std::vector<std::size_t>& cuts, std::size_t i,
                               PieceScratch& scratch);

// Runs `job` for 0 .. count - 1 on the data-parallel pool, taken in order
// (each lane takes the next number left), so the first are done first.
void in_order_side_by_side(std::size_t count, const std::function<void(std::size_t)>& job);

// Unpacks one gzip stream (tests and checks); throws std::runtime_error.
std::string gunzip(std::string_view data);

}  // namespace orvane::shell
