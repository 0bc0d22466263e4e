#include "audio/decode_any.h"

#include "audio/audio_error.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "audio/ffmpeg/general_decoder.h"

namespace orvane::audio {

bool read_by_own_codecs(const std::filesystem::path& path) {
  const std::string ext = lower_extension(path);
  for (const CodecEntry& c : codec_table())
    if (c.extension == ext) return true;
  return false;
}

AudioBuffer decode_any_file(const std::string& path, const std::function<bool()>& cancelled) {
  if (!read_by_own_codecs(path)) return decode_general_file(path, cancelled);
  try {
    // The codec's decode checks its samples.
    AudioFile file = open_audio_file(path).decode();
    return std::move(*file.buffer);
  } catch (const AudioError& codec_error) {
    // A layout the codec does not read (a compressed WAV, say) is tried on
    // the general decoder; when that fails as well the codec's reason stands.
    if (lower_extension(path) == "wv") throw;
    try {
      return decode_general_file(path, cancelled);
    } catch (const AudioError&) {
      throw codec_error;
    }
  }
}

}  // namespace orvane::audio
