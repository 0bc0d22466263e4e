// The fuzz targets over our parsers of untrusted bytes. Each runs one input
// through the code it covers; libFuzzer drives them in the clang build, and
// the replay program runs their seed corpus in the normal test build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::fuzz {

// RIFF/FORM chunk lists and rebuilds, the WAV decoder, details and metadata
// readers and writer, and the FLAC block parser and splice.
int chunk_walker(const std::uint8_t* data, std::size_t size);
// The bext, iXML and ID3 parsers and the metadata XML document. The first
// byte picks the parser; the rest is its input.
int metadata_parsers(const std::uint8_t* data, std::size_t size);
// Texts of database records and settings: duration parsers, filename keys and
// path names, the mount table, database URLs and the settings readers. The
// first byte picks the reader.
int record_text(const std::uint8_t* data, std::size_t size);
// WavPack: the stored-header and trailer chunk readers (first byte 0), the
// tag and header metadata reader (1), and decoding with a re-encode (2) over
// bytes served through the library's reader callbacks.
int wavpack_stream(const std::uint8_t* data, std::size_t size);
// FLAC streams: the details walk, decoding on libFLAC, the metadata readers
// (from memory and from a file) and the metadata writer.
int flac(const std::uint8_t* data, std::size_t size);
// Saved analysis blobs: the stored fingerprint forms (first byte even) and
// the level outline versions (odd), each re-encoded when it decodes.
int analysis_blobs(const std::uint8_t* data, std::size_t size);
// Lines from Soundminer's MCP server: the line reader, the reply matching and
// the reading of tool results.
int soundminer_lines(const std::uint8_t* data, std::size_t size);
// What an assistant's client sends: request lines answered by the protocol
// methods (first byte 0), the endpoint file (1), the manual's topic look-up
// (2) and lines read through the line reader (3).
int mcp_messages(const std::uint8_t* data, std::size_t size);
// JSON text from outside the process read under a nesting limit (the first
// byte picks the limit), checked against the library's own acceptor.
int json_read(const std::uint8_t* data, std::size_t size);

}  // namespace orvane::fuzz
