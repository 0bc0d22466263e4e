/*
 * Checks how a path is reduced to the filename key that copies of a file share, and the helpers
 * around it: channel labels in split names, the parts of a path, and duration texts. The key comes
 * from the last part of the path, with suffixes and tags cut according to two switches and the
 * preferences. Split set paths live in a registry shared by the whole process, so the test that
 * uses it empties it first and depends on the order of its calls.
 */
#include <gtest/gtest.h>

#include "audio/split/split_names.h"
#include "records/durations.h"
#include "records/filename_keys.h"
#include "core/path_names.h"

using namespace orvane;
using namespace orvane::records;

namespace {

Preferences prefs_with(std::vector<std::string> tags, bool ignore_filetype = false) {
  Preferences p;
  p.tags = std::move(tags);
  p.ignore_filetype = ignore_filetype;
  return p;
}

// All names go into one folder. By default both switches are on and "AS-" is the single tag.
std::string key(std::string_view name, bool filename = true, bool audiosuite = true,
                const Preferences& p = prefs_with({"AS-"})) {
  return compute_filename_key(std::string("/Volumes/SFX/Doors/") + std::string(name), filename, audiosuite, p);
}

}  // namespace

TEST(FilenameKeys, CopiesShareTheKeyOfTheOriginal) {
  // Stacked suffixes all go: "Door.2.M" loses both and leaves "Door". "copy" is matched in any
  // case but ".M" only as a capital, so "Door Slam.m" stays whole. "Copy.wav" is kept because a
  // cut would leave no name, and a name without an extension gets the text "Invalid Extension" in
  // its place.
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"Door Slam.wav", "Door Slam.wav"},
      {"Door Slam copy.wav", "Door Slam.wav"},
      {"Door Slam copy 3.wav", "Door Slam.wav"},
      {"Door Slam.1.wav", "Door Slam.wav"},
      {"Door Slam copy.2.wav", "Door Slam.wav"},
      {"Door Slam.M.wav", "Door Slam.wav"},
      {"Door Slam.m.wav", "Door Slam.m.wav"},
      {"Door Slam AS-Reverb.wav", "Door Slam.wav"},
      {"Door.COPY 12.wav", "Door.wav"},
      {"Door Copy 2.wav", "Door.wav"},
      {"Door.copy.wav", "Door.wav"},
      {"Door copy copy.wav", "Door.wav"},
      {"Door.2.M.wav", "Door.wav"},
      {"Copy.wav", "Copy.wav"},
      {"  Spaced Out  .wav", "Spaced Out.wav"},
      {"Noext", "Noext.Invalid Extension"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.name), c.key) << c.name;
}

TEST(FilenameKeys, SwitchesAndFileTypes) {
  // Both switches off: the trimmed stem and the extension, whatever the suffixes.
  EXPECT_EQ(key("Door Slam copy.1.wav", false, false), "Door Slam copy.1.wav");
  // The AudioSuite cut alone keeps the blank before the tag.
  EXPECT_EQ(key("Door Slam AS-Reverb.wav", false, true), "Door Slam .wav");
  // The first tag of the list that occurs wins, even when a later one occurs earlier.
  EXPECT_EQ(key("Door -X Slam AS-1.wav", true, true, prefs_with({"AS-", "-X"})), "Door -X Slam.wav");
  // A cut that would leave no name is not made: an empty tag is no tag, and a
  // tag at the very start of a name is no suffix (a later occurrence still cuts).
  struct Degenerate {
    const char* name;
    std::vector<std::string> tags;
    const char* key;
  };
  // In "AS-Door AS-Verb" the tag at the start is passed over and the second one cuts, leaving
  // "AS-Door". Leading blanks don't turn a starting tag into a suffix. When "AS-" can't cut, the
  // next tag of the list gets its turn, as "-X" does in the last row.
  const Degenerate degenerate[] = {
      {"Door.wav", {""}, "Door.wav"},
      {"Door AS-Verb.wav", {"", "AS-"}, "Door.wav"},
      {"AS-Door.wav", {"AS-"}, "AS-Door.wav"},
      {"  AS-Door.wav", {"AS-"}, "AS-Door.wav"},
      {"AS-Door AS-Verb.wav", {"AS-"}, "AS-Door.wav"},
      {"AS-Door -X1.wav", {"AS-", "-X"}, "AS-Door.wav"},
  };
  for (const auto& d : degenerate) EXPECT_EQ(key(d.name, true, true, prefs_with(d.tags)), d.key) << d.name;
  // Ignoring the file type drops the extension and its dot, so a .wav and a .flac of one name
  // share a key. The text for a missing extension goes too.
  auto ignore = prefs_with({}, true);
  EXPECT_EQ(key("Door.wav", true, true, ignore), "Door");
  EXPECT_EQ(key("Door.flac", true, true, ignore), "Door");
  EXPECT_NE(key("Door.wav"), key("Door.flac"));
  EXPECT_EQ(key("Noext", true, true, ignore), "Noext");
}

TEST(FilenameKeys, RegisteredSplitSetFirstFilesUseTheirBase) {
  audio::clear_split_set_paths_for_testing();
  const std::string first = "/Volumes/SFX/Doors/Door Slam.L.wav";
  // Until the path is registered, ".L" is an ordinary part of the name.
  EXPECT_EQ(compute_filename_key(first, true, true, prefs_with({})), "Door Slam.L.wav");
  audio::register_split_set_path(first, 2);
  // Lookup goes by the cleaned path: the doubled slash and the "." part make no difference.
  EXPECT_TRUE(is_split_set_member("/Volumes//SFX/./Doors/Door Slam.L.wav"));
  EXPECT_EQ(compute_filename_key(first, true, true, prefs_with({})), "Door Slam.wav");
  EXPECT_EQ(split_set_base(first), "Door Slam");
  // A record of one channel does not stand for a split set.
  audio::register_split_set_path(first, 1);
  // Registering the same path with one channel took the earlier entry out again. The count of 0
  // below relies on this.
  EXPECT_FALSE(audio::is_split_set_path(first));
  // Names without a channel label never enter the registry.
  audio::register_split_set_path("/Volumes/SFX/Door.wav", 2);
  EXPECT_EQ(audio::split_set_path_count(), 0u);
}

TEST(FilenameKeys, SplitNames) {
  // Labels are matched in any case. label holds the capital form, while written keeps the spelling
  // found in the name.
  auto n = audio::parse_split_name("/a/Door Slam.lfe.wav");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->base, "Door Slam");
  EXPECT_EQ(n->label, "LFE");
  EXPECT_EQ(n->written, "lfe");
  EXPECT_EQ(n->extension, "wav");
  EXPECT_TRUE(audio::parse_split_name("/a/x.Rsr.aif"));
  EXPECT_FALSE(audio::parse_split_name("/a/.L.wav"));        // no base
  EXPECT_FALSE(audio::parse_split_name("/a/Door.L"));        // no extension
  EXPECT_FALSE(audio::parse_split_name("/a/Door.Left.wav"));
  EXPECT_FALSE(audio::parse_split_name("/a/L.Door.wav"));    // only the last part counts
}

TEST(PathNames, NameStemExtensionAndParent) {
  EXPECT_EQ(core::path_file_name("/a/b/Door.wav"), "Door.wav");
  EXPECT_EQ(core::path_file_name("/a/b/"), "b");
  // A path without a usable last part gives a fixed text, not an empty one. The byte 0xFF can't
  // occur in UTF-8, so that name counts as unusable too.
  EXPECT_EQ(core::path_file_name("/"), "Invalid Filename");
  EXPECT_EQ(core::path_file_name("/a/.."), "Invalid Filename");
  EXPECT_EQ(core::path_file_name("/a/\xff.wav"), "Invalid Filename");
  // A leading dot belongs to the stem and starts no extension.
  EXPECT_EQ(core::path_file_stem("/a/.hidden"), ".hidden");
  EXPECT_EQ(core::path_extension("/a/.hidden"), "Invalid Extension");
  EXPECT_EQ(core::path_file_stem("/a/Door."), "Door");
  // A trailing dot gives an extension that is present but empty, unlike a name with no dot.
  EXPECT_EQ(core::path_extension("/a/Door."), "");
  EXPECT_EQ(core::path_file_stem("/a/x.tar.gz"), "x.tar");
  EXPECT_EQ(core::path_file_stem(""), "Invalid Filestem");
  EXPECT_EQ(core::path_parent("/a/b/Door.wav"), "/a/b");
  EXPECT_EQ(core::path_parent("/Door.wav"), "/");
  EXPECT_EQ(core::path_parent("/"), "Invalid Path");
  EXPECT_TRUE(core::path_starts_with("/Volumes/SFX/Keep/a.wav", "/Volumes/SFX/Keep/"));
  // Whole path parts are compared: "Keeper" begins with the letters of "Keep" but is another
  // folder.
  EXPECT_FALSE(core::path_starts_with("/Volumes/SFX/Keeper/a.wav", "/Volumes/SFX/Keep"));
  EXPECT_TRUE(core::path_starts_with("/anything", ""));
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(core::lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(core::trim_unicode("\xE3\x80\x80 x \t"), "x");  // ideographic space
}

TEST(Durations, Seconds) {
  EXPECT_DOUBLE_EQ(*parse_duration_seconds("1:05.5"), 65.5);
  EXPECT_DOUBLE_EQ(*parse_duration_seconds("1:00:00"), 3600);
  EXPECT_DOUBLE_EQ(*parse_duration_seconds("  0:05.000 "), 5.0);
  EXPECT_DOUBLE_EQ(*parse_duration_seconds("0: 00.500"), 0.5);
  // Two or three parts are required, so "65" and the text with four parts are refused.
  for (const char* bad : {"65", "0:05:00:00", "a:b", "1:", "", "0x1:00", "Unknown"})
    EXPECT_FALSE(parse_duration_seconds(bad)) << bad;
}

TEST(Durations, Milliseconds) {
  EXPECT_EQ(parse_duration_ms("1:02"), 62000u);
  EXPECT_EQ(parse_duration_ms("1:00:00.5"), 3600500u);
  // The digits after the point are a decimal fraction: .05 is 50 ms, not 5.
  EXPECT_EQ(parse_duration_ms("0:00.05"), 50u);
  EXPECT_EQ(parse_duration_ms("+1:02."), 62000u);
  // A fourth fraction digit is refused, not rounded, and the last text is too large for 64 bits.
  for (const char* bad : {"62", "1:2:3:4", ":05", "0:01.2345", "0:-1", "1:0x", "0:01.5a",
                          "99999999999999999999:00"})
    EXPECT_FALSE(parse_duration_ms(bad)) << bad;
  // Minutes aren't carried into hours: 62 minutes and 3.5 seconds stay "62:03.500".
  EXPECT_EQ(format_duration_ms(62 * 60000 + 3500), "62:03.500");
  EXPECT_EQ(format_duration_ms(0), "0:00.000");
}
