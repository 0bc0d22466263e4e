// The names by which the window and its page's process hand over the pieces
// of a large answer: the page asks for a piece by the address it would
// otherwise fetch, and the window answers with the piece's bytes as a sealed
// memory file, or refuses. Shared by both sides; nothing else.
#pragma once

namespace orvane::page_process {

// The message the page process sends to the window: a string, the piece's
// one-time address.
inline constexpr const char* kTakePieceMessage = "orvane.take-piece";
// The window's answer with the piece: a 64-bit unsigned count of its bytes,
// and one file descriptor of a sealed memory file of exactly that size.
inline constexpr const char* kPieceMessage = "orvane.piece";
// The window's answer when there is no such piece for this page: a string,
// the reason.
inline constexpr const char* kPieceRefusedMessage = "orvane.piece-refused";
// The page's function, `(address, done)`: `done(bytes)` with a Uint8Array of
// the piece, or `done(null, reason)`. Present only in the app's own pages.
inline constexpr const char* kTakePieceFunction = "__orvaneTakePiece";
// The pages that get the function: those whose address starts so.
inline constexpr const char* kAppPagePrefix = "orvane://app/";

}  // namespace orvane::page_process
