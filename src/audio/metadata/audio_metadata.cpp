/*
 * Spreads a metadata value over differently prefixed keys treated as synonyms and finds it again
 * under whichever of them is present. set and get both ask metadata_key_synonyms, which strips a
 * prefix, reduces the rest to a bare word and looks that up in kWords to reach one of the key
 * arrays. Not every key in an array leads back to that array, so a key written alone can still be
 * found through its relatives. The tables are constants; the only state is the fields map.
 */
#include "audio/metadata/audio_metadata.h"

#include <array>
#include <utility>

#include "audio/text_util.h"

namespace orvane::audio {

namespace {

using SV = std::string_view;

// The order inside each of these arrays is the order get searches, so the first key outranks the
// later ones.
constexpr SV kEmbedder[] = {"USER_EMBEDDER", "TAG_Embedder", "BEXT_BWF_CODING_HISTORY"};
constexpr SV kRating[] = {"USER_RATING", "TAG_Rating", "STEINBERG_MediaTrackNumber"};
constexpr SV kReleaseDate[] = {"USER_RELEASEDATE", "ASWG_releaseDate", "TAG_RETAIL_DATE"};
constexpr SV kUserComments[] = {"USER_USERCOMMENTS", "TAG_UserComments"};
constexpr SV kLocation[] = {"USER_LOCATION", "TAG_Location", "STEINBERG_MediaRecordingLocation"};
constexpr SV kMicPerspective[] = {"USER_MICPERSPECTIVE", "TAG_MicPerspective"};
constexpr SV kMicrophone[] = {"USER_MICROPHONE", "TAG_Microphone", "ASWG_micType",
                              "STEINBERG_MediaRecordingMethod"};
constexpr SV kRecMedium[] = {"USER_RECMEDIUM", "TAG_RecMedium"};
constexpr SV kShow[] = {"USER_SHOW", "TAG_Show"};
constexpr SV kDesigner[] = {"USER_DESIGNER", "STEINBERG_AudioSoundEditor", "TAG_Artist",
                            "TAG_Designer"};
constexpr SV kLibrary[] = {"USER_LIBRARY", "USER_SOURCE", "ASWG_library",
                           "STEINBERG_MediaLibrary", "TAG_Library"};
constexpr SV kManufacturer[] = {"USER_MANUFACTURER",
                                "TAG_Manufacturer",
                                "TAG_Originator",
                                "ASWG_originator",
                                "STEINBERG_MediaLibraryManufacturerName",
                                "BEXT_BWF_ORIGINATOR"};
// The broadcast-wave originator reference is the file's own identifier, not
// its maker: it has a group of its own.
constexpr SV kOriginatorReference[] = {"OriginatorReference", "BEXT_BWF_ORIGINATOR_REFERENCE"};
constexpr SV kKeywords[] = {"USER_KEYWORDS", "STEINBERG_MusicalInstrument", "TAG_Keywords"};
constexpr SV kDescription[] = {"BEXT_BWF_DESCRIPTION", "USER_DESCRIPTION",
                               "STEINBERG_MediaComment", "TAG_Comment", "TAG_Description"};
constexpr SV kTitle[] = {"USER_TRACKTITLE", "ASWG_songTitle", "STEINBERG_SmfSongName",
                         "TAG_Title"};
constexpr SV kFxName[] = {"USER_FXNAME", "TAG_FXName"};
constexpr SV kVendorCategory[] = {"USER_VENDORCATEGORY", "TAG_VendorCategory"};
constexpr SV kUserCategory[] = {"USER_USERCATEGORY", "ASWG_userCategory", "TAG_UserCategory"};
constexpr SV kCategoryFull[] = {"USER_CATEGORYFULL", "TAG_CategoryFull"};
constexpr SV kSubCategory[] = {"USER_SUBCATEGORY", "ASWG_subCategory",
                               "STEINBERG_MusicalCategory", "TAG_SubCategory"};
// TAG_Genre is listed here but has no word of its own: a genre stored by itself answers a lookup
// of USER_CATEGORY when the keys before it are absent, yet setting TAG_Genre changes no other key.
constexpr SV kCategory[] = {"USER_CATEGORY", "ASWG_category", "STEINBERG_MediaCategoryPost",
                            "TAG_Genre", "TAG_Category"};
constexpr SV kCatId[] = {"USER_CATID", "ASWG_catId", "TAG_CatID"};

struct Word {
  SV word;
  std::span<const SV> group;
};

// Words are compared after normalising, so an entry must be lower case without spaces,
// underscores, hyphens or dots, or it can never match.
constexpr Word kWords[] = {
    {"embedder", kEmbedder},
    {"rating", kRating},
    {"releasedate", kReleaseDate},
    {"usercomments", kUserComments},
    {"userdata", kUserComments},
    {"data", kUserComments},
    {"note", kUserComments},
    {"location", kLocation},
    {"micperspective", kMicPerspective},
    {"mcperspective", kMicPerspective},
    {"microphone", kMicrophone},
    {"mic", kMicrophone},
    {"mictype", kMicrophone},
    {"recmedium", kRecMedium},
    {"rec", kRecMedium},
    {"recorder", kRecMedium},
    {"show", kShow},
    {"designer", kDesigner},
    {"artist", kDesigner},
    {"library", kLibrary},
    {"source", kLibrary},
    {"manufacturer", kManufacturer},
    {"originator", kManufacturer},
    {"originatorreference", kOriginatorReference},
    {"bwforiginatorreference", kOriginatorReference},
    {"keywords", kKeywords},
    {"description", kDescription},
    {"comment", kDescription},
    {"tracktitle", kTitle},
    {"songtitle", kTitle},
    {"fxname", kFxName},
    {"vendorcategory", kVendorCategory},
    {"usercategory", kUserCategory},
    {"categoryfull", kCategoryFull},
    {"subcategory", kSubCategory},
    {"category", kCategory},
    {"catid", kCatId},
};

// Matched with exact case, and at most one is removed. INFO_ is not among them, so INFO_Artist
// becomes infoartist and has no group.
constexpr SV kPrefixes[] = {"USER_", "ASWG_", "BEXT_", "STEINBERG_",
                            "VORBIS_", "WV_", "TAG_", "UCS_"};

// Values are kept as stored, inner line breaks included (recorders keep one
// setting a line in their descriptions); only white space at the ends goes.
std::string clean_value(std::string_view value) { return std::string(trim_unicode(value)); }

}  // namespace

// USER_Track Title loses USER_, becomes tracktitle and gives kTitle. The span points into constant
// arrays, so it stays valid whatever happens to key.
std::span<const std::string_view> metadata_key_synonyms(std::string_view key) {
  for (SV p : kPrefixes) {
    if (key.starts_with(p)) {
      key.remove_prefix(p.size());
      break;
    }
  }
  std::string word = to_lower_unicode(key);
  std::erase_if(word, [](char c) { return c == ' ' || c == '_' || c == '-' || c == '.'; });
  for (const Word& w : kWords)
    if (w.word == word) return w.group;
  return {};
}

// With a group, the key as given is stored only if it is a member: setting Artist fills
// USER_DESIGNER and its relatives, not Artist. An empty value is stored too and replaces what was
// there.
void AudioMetadata::set(std::string_view key, std::string_view value) {
  std::string v = clean_value(value);
  auto group = metadata_key_synonyms(key);
  if (group.empty()) {
    fields.insert_or_assign(std::string(key), std::move(v));
    return;
  }
  for (SV k : group) fields.insert_or_assign(std::string(k), v);
}

std::optional<std::string> AudioMetadata::get(std::string_view key) const {
  for (SV k : metadata_key_synonyms(key)) {
    auto it = fields.find(k);
    // An empty stored value counts as present and ends the search.
    if (it != fields.end()) return it->second;
  }
  // Reached for keys without a group, and for a key put straight into fields under a name its
  // group does not list.
  auto it = fields.find(key);
  if (it != fields.end()) return it->second;
  return std::nullopt;
}

}  // namespace orvane::audio
