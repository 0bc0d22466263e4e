// Large answers travel to the page compressed. The page fetches them over the
// app's URI scheme, where every 8 KiB of a response costs the window's main
// loop a turn and a message to the page's process, so fewer bytes make a
// shorter hand-over. The text is cut into pieces that are compressed apart
// (gzip at its fastest level) on the data-parallel pool, so the page can
// fetch and unpack them side by side and join the texts in order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

// The size of the uncompressed text of one piece.
inline constexpr std::size_t kReplyPieceSize = std::size_t{8} << 20;

// `text` in pieces of at most `piece_size` bytes, each a gzip stream.
std::vector<std::shared_ptr<const std::string>> gzip_pieces(std::string_view text,
                                                            std::size_t piece_size = kReplyPieceSize);

// Unpacks one gzip stream (tests and checks); throws std::runtime_error.
std::string gunzip(std::string_view data);

}  // namespace orvane::shell
