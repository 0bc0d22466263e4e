// Durations, origination dates and the metadata model's synonym groups.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_details.h"
#include "audio/metadata/audio_metadata.h"

using namespace orvane::audio;

TEST(FormatDuration, FormatsMinutesSecondsAndTruncatedMillis) {
  struct Case {
    // Minutes are not folded into hours, so 4500 seconds is 75:00. Negative and NaN input gives
    // zero, and 0.0004 s is cut, not rounded, to 0 ms.
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00.000"},       {61.5, "01:01.500"}, {3600, "60:00.000"},
               {-3, "00:00.000"},      {0.0004, "00:00.000"}, {4500, "75:00.000"},
               {std::nan(""), "00:00.000"}};
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
  // Saturates at 2^64 - 1 milliseconds: 307445734561825 * 60 + 51 seconds and 615 ms is
  // 18446744073709551615 ms.
  EXPECT_EQ(format_duration(1e300), "307445734561825:51.615");
}

TEST(FormatOriginationDate, AcceptsDigitsWithAnySeparator) {
  auto f = [](std::string s) {
    // The date field is exactly 10 bytes, so shorter text is filled up with NULs.
    s.resize(10, '\0');
    return format_origination_date(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), 10));
  };
  EXPECT_EQ(f("2021:07:04"), "2021-07-04");
  EXPECT_EQ(f("2021-07-04"), "2021-07-04");
  // An all-zero date counts as not set, like blanks and NULs.
  EXPECT_EQ(f("0000-00-00"), "");
  // Positions are fixed: the one-digit month puts '-' at index 6, where a digit is required.
  EXPECT_EQ(f("2021-7-04x"), "");
  EXPECT_EQ(f("          "), "");
  EXPECT_EQ(f(std::string(10, '\0')), "");
}

TEST(MetadataModel, SetSpreadsOverTheSynonymGroup) {
  AudioMetadata md;
  md.set("USER_DESCRIPTION", "  Rain on glass\r\n");
  for (const char* k : {"BEXT_BWF_DESCRIPTION", "USER_DESCRIPTION", "STEINBERG_MediaComment",
                        "TAG_Comment", "TAG_Description"})
    EXPECT_EQ(md.fields.at(k), "Rain on glass") << k;
  EXPECT_EQ(md.fields.size(), 5u);

  AudioMetadata plain;
  plain.set("Description", "x");
  // The plain word selects the group but is not a stored key itself.
  EXPECT_EQ(plain.fields.count("Description"), 0u);
  EXPECT_EQ(plain.fields.size(), 5u);
}

TEST(MetadataModel, KeysOutsideTheWordTableAreStoredAlone) {
  AudioMetadata md;
  // Belonging to a group is not enough: these two keys appear in groups, yet setting them does not
  // spread. The later USER_TRACKTITLE does, and overwrites "b" in TAG_Title.
  md.set("BEXT_BWF_DESCRIPTION", "a");
  md.set("TAG_Title", "b");
  EXPECT_EQ(md.fields.size(), 2u);
  md.set("USER_TRACKTITLE", "c");
  for (const char* k : {"USER_TRACKTITLE", "ASWG_songTitle", "STEINBERG_SmfSongName", "TAG_Title"})
    EXPECT_EQ(md.fields.at(k), "c");
  md.set("Originator", "Acme");
  EXPECT_EQ(md.fields.count("BEXT_BWF_ORIGINATOR_REFERENCE"), 0u) << "the reference is not the maker";
  md.set("OriginatorReference", "REF-1");
  EXPECT_EQ(md.fields.at("BEXT_BWF_ORIGINATOR_REFERENCE"), "REF-1");
  // Setting the reference must leave the maker's group untouched.
  EXPECT_EQ(md.get("Originator"), "Acme");
  EXPECT_EQ(md.fields.at("STEINBERG_MediaLibraryManufacturerName"), "Acme");
}

TEST(MetadataModel, GetTriesTheGroupInTableOrder) {
  AudioMetadata md;
  // The fields are filled directly, because set would spread one value over the group and hide the
  // lookup order.
  md.fields["TAG_Comment"] = "comment";
  md.fields["BEXT_BWF_DESCRIPTION"] = "bext";
  // Table order beats the key asked for: BEXT_BWF_DESCRIPTION comes first in the group, so its
  // value wins though TAG_Comment is present.
  EXPECT_EQ(md.get("TAG_Comment"), "bext");
  EXPECT_EQ(md.get("Nothing"), std::nullopt);
  md.fields["Own"] = "v";
  EXPECT_EQ(md.get("Own"), "v");
}

TEST(MetadataModel, SynonymWordsIgnoreCaseAndSeparators) {
  EXPECT_TRUE(metadata_key_synonyms("user_title").empty());
  EXPECT_EQ(metadata_key_synonyms("user_comments").front(), "USER_USERCOMMENTS");
  // The USER_ prefix may be absent, and spaces, hyphens and dots in the word make no difference.
  for (const char* k : {"Mic Perspective", "MIC-PERSPECTIVE", "USER_MIC.PERSPECTIVE"})
    EXPECT_EQ(metadata_key_synonyms(k).front(), "USER_MICPERSPECTIVE") << k;
  EXPECT_EQ(metadata_key_synonyms("USER_NOTE").front(), "USER_USERCOMMENTS");
  EXPECT_EQ(metadata_key_synonyms("UCS_Source").size(), 5u);

  AudioMetadata md;
  md.set("user_title", "t");
  // A key without a group keeps its exact spelling, including lower case.
  EXPECT_EQ(md.fields.count("user_title"), 1u);
  // Trimming leaves nothing here, yet the keys are stored with an empty value rather than skipped.
  md.set("USER_SHOW", " \r\n \n");
  EXPECT_EQ(md.fields.at("TAG_Show"), "");
  md.set("USER_SHOW", " line one\r\nline two\n");
  EXPECT_EQ(md.fields.at("USER_SHOW"), "line one\r\nline two") << "inner line breaks are kept";
}
