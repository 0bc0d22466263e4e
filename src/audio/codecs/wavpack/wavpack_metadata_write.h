// What a metadata write into a .wv file carries over from the file: its
// stored RIFF/WAVE header and the chunks stored after the audio, with only
// the chunks the write owns (bext, iXML, LIST INFO) replaced where they stand
// and only when the metadata that feeds them changed; and its APEv2 items in
// their order under their own names, an item changed only when its value
// did, new items after them. Everything else keeps its bytes.
#pragma once

#include <optional>

#include "audio/codecs/wavpack/wavpack_encoder.h"
#include "audio/metadata/audio_metadata.h"
#include "audio/text_util.h"

namespace orvane::audio {

// The carried header, trailer and items for writing `metadata` over what
// the stream (the whole .wv file's bytes) holds. None when the stored header
// is not a RIFF/WAVE one this can edit (the file then gets one made from the
// metadata).
std::optional<WavPackCarried> carried_for_metadata(ByteView stream, const AudioMetadata& metadata);

}  // namespace orvane::audio
