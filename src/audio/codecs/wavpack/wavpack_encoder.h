// WavPack encoding in one pass through the library's block-output callback:
// the audio, losslessly, in high mode; with metadata also a generated
// RIFF/WAVE header (fmt, bext, iXML, LIST INFO and data chunks) and an APEv2
// tag with the "TAG_" keys, the iXML document and the pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/metadata/audio_metadata.h"

namespace orvane::audio {

// What the encoder's settings and the generated header take of a stream:
// its format and its whole length, known before the first sample.
struct WavPackStreamFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Int16;
  std::uint64_t frames = 0;
};

// Fewest frames of a long buffer that one encoder packs while others pack
// the rest beside it; their blocks are then joined into one stream.
inline constexpr std::size_t kWavPackEncodeSliceFrames = std::size_t(1) << 20;

// The whole .wv file. Every failure, including a header or tag the library
// refuses, is an error; nothing partial is returned. A buffer of at least
// two slices is packed in slices of whole blocks side by side.
std::vector<std::uint8_t> encode_wavpack(const AudioBuffer* buffer, const AudioMetadata* metadata,
                                         std::size_t slice_frames = kWavPackEncodeSliceFrames);

// The same written to the path (created or truncated), the pieces of the
// file going out as they are instead of being joined in memory first.
void encode_wavpack_to_file(const AudioBuffer* buffer, const AudioMetadata* metadata,
                            const std::string& path);

// Replaces the file's metadata: decodes it and encodes it again with the new
// metadata (nothing of the old metadata is kept), written beside the file and
// renamed over it.
void embed_metadata_to_file(const std::string& path, const AudioMetadata& metadata);

// What a conversion of a .wv file carries over unchanged: the stored
// RIFF/WAVE header (its sizes and format already set to the new stream) and
// the bytes stored after the audio, and the APEv2 items as they were.
struct WavPackCarried {
  struct Item {
    std::string name;
    std::vector<std::uint8_t> value;
    bool binary = false;
  };
  std::vector<std::uint8_t> header;
  std::vector<std::uint8_t> trailer;
  std::vector<Item> items;
};

// The same file encoded a run of planar frames at a time straight into the
// file: given the stream's format and length and the metadata up front, it
// writes the bytes encode_wavpack gives for the whole buffer (cut into the
// same slices, packed one after another).
class WavPackStreamWriter {
 public:
  // Creates or truncates the file (a link there is refused) and starts it
  // with the header and the tag items. Throws AudioError.
  // With `carried`, its header, trailer and items are written instead of
  // those made from the metadata.
  WavPackStreamWriter(const std::string& path, const WavPackStreamFormat& format,
                      const AudioMetadata* metadata,
                      std::size_t slice_frames = kWavPackEncodeSliceFrames,
                      const WavPackCarried* carried = nullptr);
  ~WavPackStreamWriter();
  WavPackStreamWriter(const WavPackStreamWriter&) = delete;
  WavPackStreamWriter& operator=(const WavPackStreamWriter&) = delete;

  // The next `frames` frames of every channel; more than announced fail.
  void write(const float* const* channels, std::size_t frames);
  // Packs what is left, writes the tag and flushes the file to disk. Fewer
  // frames than announced fail.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The binary APEv2 items the pictures are written as ("Cover Art (Front)",
// "Cover Art (Other)", ...), each a conventional file name, a zero byte and
// the image.
std::vector<WavPackCarried::Item> wavpack_picture_items(const std::vector<Picture>& pictures);
// The "LIST" "INFO" chunk body of the metadata's "INFO_" keys.
std::vector<std::uint8_t> wavpack_list_info_chunk(const AudioMetadata& metadata);

// The speaker mask stored for a channel count.
std::uint32_t wavpack_channel_mask(std::uint16_t channels);

// The generated header for a buffer's format and frame count and the
// metadata: complete RIFF/WAVE with the metadata chunks.
std::vector<std::uint8_t> wavpack_header_wrapper(const AudioBuffer& buffer,
                                                 const AudioMetadata& metadata,
                                                 bool* pad_after_data = nullptr);
std::vector<std::uint8_t> wavpack_header_wrapper(const WavPackStreamFormat& stream,
                                                 const AudioMetadata& metadata,
                                                 bool* pad_after_data = nullptr);

}  // namespace orvane::audio
