/*
 * Takes a path to decoded samples in stages: open_audio_file checks that it exists and picks a
 * codec, then decode() fills the buffer, and the two other functions build on that pair.
 */
#include "audio/codecs/audio_file.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/finite_samples.h"
#include "audio/text_util.h"

namespace orvane::audio {

AudioFile open_audio_file(const std::filesystem::path& path) {
  AudioFile file;
  file.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw AudioError(fmt::format("Input file does not exist: {}", utf8_lossy(path.native())));
  try {
    // A path with no codec still opens; the error is put off until decode(), which tests for null.
    file.codec = codec_for_path(path);
  } catch (const AudioError&) {
    file.codec.reset();
  }
  return file;
}

AudioFile AudioFile::decode() && {
  if (!codec)
    throw AudioError(fmt::format("No codec available for decoding audio file: {}",
                                 utf8_lossy(path.native())));
  const std::string& p = path.native();
  buffer = codec->decode_file(p);
  check_finite_samples(buffer->samples);
  return std::move(*this);
}

AudioFile open_with_metadata(const std::filesystem::path& path) {
  AudioFile file = open_audio_file(path).decode();
  // The codec cannot be null here, since decode() would have thrown.
  file.metadata = file.codec->read_metadata(file.path.native());
  return file;
}

std::pair<std::uint32_t, std::vector<std::vector<float>>> decode_audio_file(
    const std::filesystem::path& path) {
  AudioFile file = open_audio_file(path).decode();
  bool any = false;
  if (file.buffer)
    for (const auto& ch : file.buffer->samples) any = any || !ch.empty();
  // One channel with samples is enough; no channels, or only empty ones, counts as nothing
  // decoded.
  if (!any) throw AudioError("no audio decoded");
  return {file.buffer->sample_rate, std::move(file.buffer->samples)};
}

}  // namespace orvane::audio
