// Audio files for the waveform and playback tests, written by the codecs
// (WAV, AIFF, FLAC, WavPack) or converted from a WAV by ffmpeg (MP3).
#pragma once

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio_buffer.h"
#include "audio/codecs/codec_registry.h"
#include "support/audio_fixtures.h"

namespace orvane::test {

// `seconds` of a 440 Hz tone at half scale, every channel alike except that
// channel c is scaled by 1 / (c + 1); silence before `lead` seconds.
inline audio::AudioBuffer tone(double seconds, std::uint32_t rate, std::uint16_t channels, double lead = 0) {
  audio::AudioBuffer b;
  b.sample_rate = rate;
  b.channels = channels;
  b.sample_format = audio::SampleFormat::Int16;
  const std::size_t frames = std::size_t(seconds * rate);
  b.samples.assign(channels, std::vector<float>(frames, 0.0f));
  for (std::size_t i = std::size_t(lead * rate); i < frames; ++i)
    for (std::uint16_t c = 0; c < channels; ++c)
      b.samples[c][i] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(i) / rate) / (c + 1));
  return b;
}

inline std::filesystem::path write_audio(const std::filesystem::path& path, const audio::AudioBuffer& b) {
  const std::string ext = path.extension().string();
  if (ext == ".mp3") {
    std::filesystem::path wav = path;
    wav.replace_extension(".src.wav");
    write_audio(wav, b);
    run("ffmpeg -loglevel error -y -i '" + wav.string() + "' '" + path.string() + "'");
    return path;
  }
  audio::codec_for_path(path)->encode_to_file(&b, path.string());
  return path;
}

}  // namespace orvane::test
