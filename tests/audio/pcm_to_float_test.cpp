// The vector conversion of interleaved PCM gives the same bits as the plain
// one, for every format, channel count and range, and reads nothing past the
// last frame (the buffers here end exactly there, for AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/codecs/wav/pcm_to_float.h"

using namespace orvane::audio;

TEST(PcmToFloat, VectorPathMatchesThePlainConversionBitForBit) {
  std::mt19937 rng(7);
  for (SampleFormat format : {SampleFormat::Int8, SampleFormat::Int16, SampleFormat::Int24,
                              SampleFormat::Int32, SampleFormat::Float32}) {
    const std::size_t width = bits_per_sample(format) / 8;
    for (std::size_t channels : {1, 2, 3, 6, 8, 300}) {
      for (std::size_t frames : {1, 7, 9, 10, 17, 1000, 4099}) {
        SCOPED_TRACE(testing::Message() << int(format) << " " << channels << "ch " << frames);
        std::vector<std::uint8_t> bytes(frames * channels * width);
        for (auto& b : bytes) b = std::uint8_t(rng());
        // Extremes of every sample width at the start.
        for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 8 * width); ++i)
          bytes[i] = (i / width) % 2 ? 0x80 : 0x7F;
        for (std::size_t f0 : {std::size_t(0), frames / 3}) {
          std::vector<std::vector<float>> a(channels, std::vector<float>(frames, -9.f));
          std::vector<std::vector<float>> b = a;
          std::vector<float*> pa, pb;
          for (std::size_t c = 0; c < channels; ++c) {
            pa.push_back(a[c].data());
            pb.push_back(b[c].data());
          }
          const std::uint8_t* src = bytes.data() + f0 * channels * width;
          convert_pcm_frames(format, src, channels, frames - f0, pa.data(), f0);
          convert_pcm_frames_scalar(format, src, channels, frames - f0, pb.data(), f0);
          for (std::size_t c = 0; c < channels; ++c)
            ASSERT_EQ(std::memcmp(a[c].data(), b[c].data(), frames * sizeof(float)), 0)
                << "channel " << c;
        }
      }
    }
  }
}
