/*
 * Connects the codec interface to the WavPack reading, packing and metadata functions. Reading
 * opens a WavPackInput from a path or from bytes and hands it, or its library context, to the
 * unpacking or metadata function. Encoding passes the buffer straight on, with a null metadata
 * pointer meaning no tag. Replacing metadata joins both directions: the file is opened, its audio
 * is streamed or decoded into a temporary file, and that file is renamed over the old one.
 */
#include "audio/codecs/wavpack/wavpack_codec.h"

#include <fmt/format.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/codecs/wavpack/wavpack_input.h"
#include "audio/codecs/wavpack/wavpack_metadata_write.h"
#include "audio/codecs/wavpack/wavpack_tags.h"
#include "audio/io/file_io.h"
#include "audio/safe_write.h"

namespace orvane::audio {

namespace {

// Keys are tried in this order and the first value with text left after trimming wins, so a blank
// BEXT_BWF_DESCRIPTION lets USER_DESCRIPTION through. Without such a value the result is empty.
std::string description_of(const AudioMetadata& md) {
  for (std::string_view key : {"BEXT_BWF_DESCRIPTION", "USER_DESCRIPTION",
                               "STEINBERG_MediaComment", "TAG_Comment", "TAG_Description"}) {
    if (auto v = md.get(key)) {
      std::string_view t = trim_unicode(*v);
      if (!t.empty()) return std::string(t);
    }
  }
  return {};
}

}  // namespace

void WavPackCodec::validate(ByteView bytes) const {
  // The size comes first because the signature check needs four bytes.
  if (bytes.size() < 4) throw AudioError("File too small to be a valid WavPack file");
  if (!id_is(bytes.data(), "wvpk"))
    throw AudioError("Invalid WavPack file: Missing 'wvpk' signature");
}

AudioDetails WavPackCodec::info(const std::string& path) const {
  WavPackInput in = WavPackInput::open_path(path);
  WavpackContext* c = in.context();
  const std::uint32_t rate = WavpackGetSampleRate(c);
  const int channels = WavpackGetNumChannels(c);
  const std::int64_t total = WavpackGetNumSamples64(c);
  std::string description;
  // Metadata that cannot be read costs only the description; the audio details are still returned.
  try {
    description = description_of(read_wavpack_metadata(c));
  } catch (const std::exception& e) {
    core::log::debug(kWavPackLogTarget, "WavPack info: metadata of {} not read: {}", path, e.what());
  }
  const int bits = WavpackGetBitsPerSample(c);
  // A negative total means the length is unknown. Otherwise 96000 frames at 48000 Hz give 2.0
  // seconds, and a zero rate gives 0 instead of a division by zero.
  AudioDetails d;
  if (total < 0)
    d.duration = "Unknown";
  else
    d.duration = format_duration(rate == 0 ? 0.0 : double(total) / double(rate));
  d.description = std::move(description);
  d.sample_rate = rate;
  // Clamped before narrowing, as 0x10000 would otherwise turn into 0.
  d.channels = std::uint16_t(std::clamp(channels, 0, 0xFFFF));
  d.bits_per_sample = bits == 0 ? 16 : std::uint16_t(std::clamp(bits, 0, 0xFFFF));
  return d;
}

Bytes WavPackCodec::encode(const AudioBuffer* buffer) const {
  return encode_wavpack(buffer, nullptr);
}

void WavPackCodec::encode_to_file(const AudioBuffer* buffer, const std::string& path) const {
  encode_wavpack_to_file(buffer, nullptr, path);
}

Bytes WavPackCodec::encode_with_metadata(const AudioBuffer* buffer,
                                         const AudioMetadata& metadata) const {
  return encode_wavpack(buffer, &metadata);
}

AudioBuffer WavPackCodec::decode(ByteView bytes) const {
  validate(bytes);
  WavPackInput in = WavPackInput::open_bytes(bytes);
  return unpack_wavpack(in);
}

AudioBuffer WavPackCodec::decode_file(const std::string& path) const {
  WavPackInput in = WavPackInput::open_path(path);
  return unpack_wavpack(in);
}

AudioMetadata WavPackCodec::read_metadata(const std::string& path) const {
  WavPackInput in = WavPackInput::open_path(path);
  return read_wavpack_metadata(in.context());
}

AudioMetadata WavPackCodec::read_metadata_from_bytes(ByteView bytes) const {
  WavPackInput in = WavPackInput::open_bytes(bytes);
  return read_wavpack_metadata(in.context());
}

// The audio is packed again losslessly; the stored header, the chunks after
// the audio and the tag items the write does not own are carried as they
// were (see carried_for_metadata). A file whose header cannot be carried, or
// whose length is unknown, gets one made from the metadata.
void WavPackCodec::write_metadata(const std::string& path, const AudioMetadata& metadata) const {
  open_for_metadata_write(path);
  // Written beside the file and renamed over it: a failure leaves it as it was.
  const std::filesystem::path target(path);
  const std::filesystem::path temp = create_temp_file_for(target);
  try {
    // Declared outside the scopes below because the writer keeps a pointer to it until it is
    // finished.
    std::optional<WavPackCarried> carried;
    {
      WavPackInput in = WavPackInput::open_path(path);
      if (WavpackGetNumSamples64(in.context()) > 0) carried = carried_for_metadata(in.bytes(), metadata);
    }
    if (carried) {
      WavPackInput in = WavPackInput::open_path(path);
      const WavPackLayout layout = wavpack_layout(in.context());
      const auto total = std::uint64_t(WavpackGetNumSamples64(in.context()));
      WavPackStreamWriter writer(temp.string(), {layout.sample_rate, layout.channels, layout.format, total},
                                 &metadata, kWavPackEncodeSliceFrames, &*carried);
      unpack_wavpack_runs(in.context(),
                          [&](const float* const* channels, std::size_t frames) { writer.write(channels, frames); });
      // Makes sure every announced frame arrived, then writes the tag and syncs the file, all
      // before the rename can put it in place.
      writer.finish();
    } else {
      Bytes encoded;
      {
        // The decoded audio is freed at the end of this scope, before the encoded bytes are
        // written.
        AudioBuffer audio = decode_file(path);
        encoded = encode_wavpack(&audio, &metadata);
      }
      write_file_bytes(temp.string(), encoded);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) throw_system_error(errno);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

}  // namespace orvane::audio
