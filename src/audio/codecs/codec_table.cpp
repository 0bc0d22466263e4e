// The registered codecs. Each codec adds its extensions here.
#include "audio/codecs/codec_registry.h"
#include "audio/codecs/aiff/aiff_codec.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/codecs/wav/wav_codec.h"
#include "audio/codecs/wavpack/wavpack_codec.h"

namespace orvane::audio {

namespace {

// Instantiated per codec type, this yields a plain function whose address fits CodecEntry::make,
// so the constexpr table builds no codec until an entry is called.
template <class C>
std::unique_ptr<Codec> make() {
  return std::make_unique<C>();
}

constexpr CodecEntry kCodecs[] = {
    {"wav", &make<WavCodec>},
    {"aif", &make<AiffCodec>},
    {"aiff", &make<AiffCodec>},
    {"flac", &make<FlacCodec>},
    {"wv", &make<WavPackCodec>},
};

}  // namespace

// The span views an array with static storage, so callers may keep it.
std::span<const CodecEntry> codec_table() { return kCodecs; }

}  // namespace orvane::audio
