// Split multi-mono sets: names, partners on disk, a set decoded as one
// sound, and the folder search's grouping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <mutex>
#include <unistd.h>

#include "store/file_signature.h"
#include "core/log.h"
#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "search/group_split_sets.h"
#include "audio/split/split_names.h"
#include "audio/split/split_sets.h"
#include "search/folder_records.h"
#include "support/temp_dir.h"

namespace orvane::audio {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::ElementsAre;

// A mono (or n-channel) 16-bit WAV whose channel c holds value (c + 1) / 8 + k / 1024.
void make_wav(const fs::path& p, std::uint32_t rate, std::size_t frames, std::uint16_t channels = 1, float k = 0) {
  AudioBuffer b;
  b.sample_rate = rate;
  b.channels = channels;
  b.sample_format = SampleFormat::Int16;
  for (std::uint16_t c = 0; c < channels; ++c) b.samples.emplace_back(frames, (c + 1) / 8.0f + k / 1024.0f);
  // The codec follows from the path's extension, so the name passed in must carry one that has an
  // encoder.
  codec_for_path(p)->encode_to_file(&b, p.native());
}

// Keeps log lines in memory so a test can look for them. It accepts every level, and copies the
// text because the string views need not outlive the call.
struct CaptureSink : core::log::Sink {
  bool enabled(core::log::Level, std::string_view) const override { return true; }
  void write(core::log::Level, std::string_view target, std::string_view message) override {
    // The lock lets several threads log at once. The tests read the lines only after the sink has
    // been taken out again.
    std::lock_guard lock(mutex);
    lines.push_back(std::string(target) + " " + std::string(message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The label is what stands between the last two dots, so "Door.L.R.wav" has base "Door.L" and
// label "R". The base keeps its case while the label comes back in its standard spelling: "LS" as
// "Ls", "lfe" as "LFE". "/a/Door.L" gives nothing because its "L" is taken as the extension, and
// "/a/.L.wav" because its base would be empty.
TEST(SplitNames, ParsesLabelsIgnoringCaseAndOnlyTheLastDot) {
  struct Case {
    const char* path;
    const char* base;  // nullptr: no split name
    const char* label;
  } cases[] = {
      {"/a/Door.L.wav", "Door", "L"},       {"/a/door.l.wav", "door", "L"},
      {"/a/x.LS.aif", "x", "Ls"},           {"/a/x.lfe.flac", "x", "LFE"},
      {"/a/Door.L.R.wav", "Door.L", "R"},   {"/a/Door.LR.wav", nullptr, nullptr},
      {"/a/.L.wav", nullptr, nullptr},      {"/a/Door.L", nullptr, nullptr},
      {"/a/Door.wav", nullptr, nullptr},    {"/a/Door.Rw.WAV", "Door", "Rw"},
  };
  for (const auto& c : cases) {
    auto n = parse_split_name(c.path);
    if (!c.base) {
      EXPECT_FALSE(n) << c.path;
      continue;
    }
    ASSERT_TRUE(n) << c.path;
    EXPECT_EQ(n->base, c.base);
    EXPECT_EQ(n->label, c.label);
  }
  // Unlike the label, the extension keeps the case it has on disk.
  EXPECT_EQ(parse_split_name("/a/Door.Rw.WAV")->extension, "WAV");
  // The byte 0xff cannot occur in UTF-8, and a name that isn't valid text is no split name, even
  // with a good label.
  EXPECT_FALSE(parse_split_name(std::string("/a/D\xff.L.wav")));
}

TEST(SplitNames, PathsEndingInSlashesRelativePathsAndLongNames) {
  struct Case {
    std::string path;
    std::optional<std::string> base;
  };
  // Three million characters: a matcher that recursed once per character could run out of stack
  // here. The last case puts the bad byte at the far end of the base, so the whole name has to be
  // checked.
  const std::string long_name(3'000'000, 'n');
  const std::vector<Case> cases = {
      {"/a/Door.L.wav/", "Door"},
      {"/a/Door.L.wav/.", "Door"},
      {"Door.R.wav", "Door"},
      {"/a.L/Door.wav", std::nullopt},  // the label of a folder is no label
      {"/a/" + long_name + ".C.wav", long_name},
      {"/a/" + long_name + ".wav", std::nullopt},
      {"/a/" + long_name + "\xff.C.wav", std::nullopt},
  };
  for (const auto& c : cases) {
    auto n = parse_split_name(c.path);
    // Only the start of the path is printed, or a failure would write megabytes. The assertion
    // also guards the dereference that follows.
    ASSERT_EQ(n.has_value(), c.base.has_value()) << c.path.substr(0, 40);
    if (n) EXPECT_EQ(n->base, *c.base);
  }
}

// Only the real extension counts, in either case. "/x/.wv" is a hidden file without an extension,
// and "/x/wv" has no dot at all.
TEST(SplitNames, WavPackPaths) {
  EXPECT_TRUE(is_wavpack_path("/x/a.WV"));
  EXPECT_TRUE(is_wavpack_path("a.wv"));
  EXPECT_FALSE(is_wavpack_path("a.wvc"));
  EXPECT_FALSE(is_wavpack_path("/x/wv"));
  EXPECT_FALSE(is_wavpack_path("/x/.wv"));
}

// The files hold a single "x", so partners are found by name and presence alone; nothing is
// decoded. The expected order is that of the channels (L, R, C, left surround, right surround),
// not the order of creation or the alphabet.
TEST(SplitPartners, GivesTheSetInChannelOrderOnlyWhenRegistered) {
  TempDir dir;
  for (const char* n : {"Door.L.wav", "Door.R.wav", "Door.C.wav", "Door.LS.wav", "Door.Rs.wav", "Door.Lw.aif"})
    test::write_file(dir / n, "x");
  const fs::path l = dir / "Door.L.wav";
  // All partners are already on disk, yet the answer is empty until the path is registered. An
  // ordinary file that merely looks like part of a set is thus left alone.
  EXPECT_FALSE(find_split_partners(l));  // not registered
  add_split_set_path(l.native());
  auto set = find_split_partners(l);
  ASSERT_TRUE(set);
  // LS is tried before Ls (the L file is written upper case); Lw has another extension.
  EXPECT_THAT(*set, ElementsAre(l, dir / "Door.R.wav", dir / "Door.C.wav", dir / "Door.LS.wav", dir / "Door.Rs.wav"));
  // This list leaves out the file asked about, whereas find_split_partners includes it.
  EXPECT_THAT(store::registered_split_partners(l),
              ElementsAre(dir / "Door.R.wav", dir / "Door.C.wav", dir / "Door.LS.wav", dir / "Door.Rs.wav"));

  // A registered R file gives the same set, itself in its place.
  add_split_set_path((dir / "Door.R.wav").native());
  EXPECT_EQ(find_split_partners(dir / "Door.R.wav"), set);

  // Lower-case labels: the lower-case partner is found first.
  test::write_file(dir / "wind.l.wav", "x");
  test::write_file(dir / "wind.r.wav", "x");
  add_split_set_path((dir / "wind.l.wav").native());
  EXPECT_THAT(*find_split_partners(dir / "wind.l.wav"), ElementsAre(dir / "wind.l.wav", dir / "wind.r.wav"));

  // Alone on disk: no set, even registered.
  test::write_file(dir / "Lone.L.wav", "x");
  add_split_set_path((dir / "Lone.L.wav").native());
  EXPECT_FALSE(find_split_partners(dir / "Lone.L.wav"));
}

// The channel count decides: 2 adds the path, 1 takes it out again, so a file that stops being a
// set loses its mark. Lookups compare tidied paths, and a doubled slash or "/./" still matches.
TEST(SplitPartners, RecordBuildersAddAndRemoveByChannelCount) {
  const std::string p = "/split-test/records/Rain.L.wav";
  register_split_set_path(p, 2);
  EXPECT_TRUE(is_split_set_path(p));
  EXPECT_TRUE(is_split_set_path("/split-test//records/./Rain.L.wav"));
  register_split_set_path(p, 1);
  EXPECT_FALSE(is_split_set_path(p));
}

TEST(LoadSplitSet, JoinsChannelsCutToTheShortest) {
  TempDir dir;
  make_wav(dir / "A.L.wav", 48000, 1000);
  make_wav(dir / "A.R.wav", 48000, 999, 2);
  auto [rate, channels] = load_split_set({dir / "A.L.wav", dir / "A.R.wav"});
  EXPECT_EQ(rate, 48000u);
  ASSERT_EQ(channels.size(), 3u);
  for (const auto& ch : channels) EXPECT_EQ(ch.size(), 999u);
  EXPECT_NEAR(channels[0][5], 0.125f, 1e-4);
  EXPECT_NEAR(channels[1][5], 0.125f, 1e-4);
  EXPECT_NEAR(channels[2][5], 0.25f, 1e-4);
}

TEST(LoadSplitSet, FailsForTheWholeSet) {
  TempDir dir;
  make_wav(dir / "B.L.wav", 48000, 100);
  make_wav(dir / "B.R.wav", 44100, 100);
  test::write_file(dir / "C.R.wav", "RIFF\x10\0\0\0WAVEjunk");  // damaged second file
  // Returns the error's text, or "no error" if loading succeeds, so a missing failure shows up as
  // a readable mismatch. Only AudioError is caught; another kind of exception fails the test.
  auto message = [](const std::vector<fs::path>& paths) {
    try {
      load_split_set(paths);
    } catch (const AudioError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message({}), "no files");
  // Both files decode well on their own. The set is refused because joining them frame by frame
  // would pair samples from different instants.
  EXPECT_EQ(message({dir / "B.L.wav", dir / "B.R.wav"}), "split files have different sample rates (48000 and 44100 Hz)");
  // One unreadable partner fails the whole set instead of yielding the channels that did decode.
  // The message names the offending file, and the decoder's own text follows the colon.
  EXPECT_THAT(message({dir / "B.L.wav", dir / "C.R.wav"}),
              ::testing::StartsWith("could not decode " + (dir / "C.R.wav").native() + ": "));
  // A path that isn't valid UTF-8 appears in the message byte for byte.
  EXPECT_THAT(message({fs::path("/x/\xff.L.wav")}), ::testing::StartsWith("could not decode /x/\xff.L.wav: "));
}

TEST(GroupSplitSets, FolderSearchRegistersSetsAndFoldsPartners) {
  TempDir dir;
  const fs::path root = dir / "lib";
  fs::create_directories(root / "sub");
  fs::create_directories(root / ".hidden");
  fs::create_directories(root / "safe");
  make_wav(root / "Door.L.wav", 48000, 100);
  make_wav(root / "Door.R.wav", 48000, 200);
  // Labels in mixed case still pair up: "l" here with "RS" in the next file.
  make_wav(root / "sub" / "gust.l.wav", 48000, 10);
  make_wav(root / "sub" / "gust.RS.wav", 48000, 10);
  make_wav(root / "Solo.Ls.wav", 48000, 10);        // no L file: ordinary
  make_wav(root / "Link.L.wav", 48000, 10);
  fs::create_symlink(root / "Door.R.wav", root / "Link.R.wav");  // a link is no partner
  test::write_file(root / "notes.txt", "x");
  test::write_file(root / ".Door.L.wav", "x");
  test::write_file(root / ".hidden" / "x.wav", "x");
  test::write_file(root / "safe" / "kept.wav", "x");
  // A hidden folder passed in as a search root of its own; the expected list below shows that its
  // file is left out too.
  fs::create_directories(dir / ".archive");
  test::write_file(dir / ".archive" / "a.wav", "x");

  auto sink = std::make_shared<CaptureSink>();
  // install returns the sink it replaces. That one is put back right after the search, before any
  // check, so later tests don't log into this one.
  auto previous = core::log::install(sink);
  records::Preferences prefs;
  // The trailing slash must make no difference; the folder search test below names its safe folder
  // without one.
  prefs.safe_folders = {(root / "safe").native() + "/"};
  auto files = search::group_split_sets({root.native(), (dir / ".archive").native()}, prefs);
  core::log::install(previous);

  std::vector<fs::path> paths;
  for (const auto& [p, sig] : files) paths.push_back(p);
  // Door.R and gust.RS are absent because their L files stand for them. Link.R is not listed in
  // its own right either, while notes.txt shows that grouping doesn't filter by file type.
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre(root / "Door.L.wav", root / "sub" / "gust.l.wav",
                                                     root / "Solo.Ls.wav", root / "Link.L.wav", root / "notes.txt"));
  EXPECT_TRUE(is_split_set_path((root / "Door.L.wav").native()));
  EXPECT_TRUE(is_split_set_path((root / "sub" / "gust.l.wav").native()));
  // Link.L stays in the results as an ordinary file: its only possible partner is a link, so there
  // is no set to register.
  EXPECT_FALSE(is_split_set_path((root / "Link.L.wav").native()));
  // The two sets are Door and gust, each with one partner besides its L file, hence two partner
  // files.
  EXPECT_THAT(sink->lines, ::testing::Contains("orvan_lib::audio::split Folder search: 2 split sets (2 partner files read with them)"));

  // The set's signature covers both files.
  for (const auto& [p, sig] : files) {
    if (p == root / "Door.L.wav") {
      // Adding the sizes means that a partner growing or shrinking changes the signature, even
      // when the L file is untouched. Door.R is twice as many frames long, so counting one file
      // twice would not pass.
      EXPECT_EQ(sig.size, fs::file_size(root / "Door.L.wav") + fs::file_size(root / "Door.R.wav"));
    }
  }
  // Nothing was registered by hand in this test, so the lookup works only because the search
  // registered the L file.
  EXPECT_THAT(*find_split_partners(root / "Door.L.wav"), ElementsAre(root / "Door.L.wav", root / "Door.R.wav"));
}

// The folder search finds its files through the split-set grouping: a set
// whose labels are lower case (or upper case) is one record standing for the
// set, with the set's files and a signature over all of them; hidden files
// and safe folders stay out; the files come in path order.
TEST(FolderSearchSplitSets, FolderFilesAreGroupedIntoSets) {
  TempDir dir;
  const fs::path root = dir / "lib";
  fs::create_directories(root / "safe");
  make_wav(root / "rain.l.wav", 48000, 10);
  make_wav(root / "rain.r.wav", 48000, 10);
  make_wav(root / "rain.lfe.wav", 48000, 10);
  make_wav(root / "WIND.L.wav", 48000, 10);
  make_wav(root / "WIND.RS.wav", 48000, 10);
  make_wav(root / "alone.L.wav", 48000, 10);
  make_wav(root / "safe" / "kept.R.wav", 48000, 10);
  // Hidden, so it doesn't join the rain set as its centre channel; the expected partners go from R
  // straight to LFE.
  test::write_file(root / ".rain.c.wav", "x");
  records::Preferences prefs;
  prefs.safe_folders = {(root / "safe").native()};

  const auto files = search::find_folder_files({root.native()}, prefs);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  // Path order is by byte value, which puts upper case first: "WIND" before "alone" before "rain".
  // The checks by index below rely on this order.
  EXPECT_THAT(paths, ElementsAre((root / "WIND.L.wav").native(), (root / "alone.L.wav").native(),
                                 (root / "rain.l.wav").native()));
  // The size is tested first, so the element at index 1 is read only when it exists.
  EXPECT_TRUE(files[0].split_partners.size() == 2 && files[0].split_partners[1] == (root / "WIND.RS.wav").native());
  // A file without partners has an empty list, not a list holding just itself. In a set, the list
  // starts with the L file.
  EXPECT_TRUE(files[1].split_partners.empty());
  EXPECT_THAT(files[2].split_partners, ElementsAre((root / "rain.l.wav").native(), (root / "rain.r.wav").native(),
                                                   (root / "rain.lfe.wav").native()));
  // The three rain files have the same format and length, so their sizes are equal and the sum is
  // three times one of them.
  EXPECT_EQ(files[2].size, 3 * fs::file_size(root / "rain.l.wav"));
  // The signature compares equal to the L file's path; it is the size that carries the partners'
  // share.
  EXPECT_EQ(files[2].signature, (root / "rain.l.wav").native());
  EXPECT_TRUE(is_split_set_path((root / "rain.l.wav").native()));
}

}  // namespace
}  // namespace orvane::audio
