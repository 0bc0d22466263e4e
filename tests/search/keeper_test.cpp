/*
 * Checks which copy in a duplicate group is kept, how the others are tagged and what reason each
 * record shows. assign_keep_reasons ranks a group and writes the texts; process_duplicate_group
 * ranks too, but also weighs whether files are on disk, missing, uncheckable or on an unconnected
 * drive, and moves the keeper to the front. Tags that records bring along stand for what an
 * earlier gathering found, and skip_file_check says whether to rely on them. Several tests need
 * real files in a temporary folder, since the answer depends on what is there.
 */
#include "search/keeper.h"

#include <gtest/gtest.h>

#include "platform/volumes.h"
#include "search_fixtures.h"
#include "support/temp_dir.h"

using namespace orvane;
using namespace orvane::search;
using records::FileRecord;
using orvane::test::keyed;
using orvane::test::record;
using orvane::test::rule;
using Op = records::RuleOperator;

namespace {
std::vector<std::string> paths(const std::vector<records::FileRecord>& g) {
  std::vector<std::string> out;
  for (const auto& r : g) out.push_back(r.path);
  return out;
}
// Gives a missing reason a visible text, so a failed check prints something readable and an unset
// reason cannot pass for an empty one.
std::string why(const records::FileRecord& r) { return r.why.value_or("<none>"); }

// The marking asked by a search with similar filenames (and AudioSuite tags)
// on; the last with the gathering's missing-file check standing.
constexpr DuplicateGroupOptions kNamesAndTags{.similar_filenames = true, .audiosuite_tags = true};
// Without audiosuite_tags an AudioSuite copy still ranks lower, but it is not tagged as one and
// can hold on to Keep.
constexpr DuplicateGroupOptions kNames{.similar_filenames = true};
constexpr DuplicateGroupOptions kNamesCheckedBefore{.similar_filenames = true, .skip_file_check = true};
}  // namespace

TEST(KeeperReasons, RuleTextsForKeeperAndOthers) {
  // The wording for the loser follows the kind of the values: Lower or Higher for integers,
  // Shorter or Longer for durations, Earlier or Later for dates. A value that is absent gives "No
  // Rate", one that cannot be read is named as unreadable. For text rules the loser gets the
  // opposite statement, using the text from the rule and not the record's own value.
  struct Case {
    records::PreservationLogic rule;
    std::optional<std::string> keeper_value, other_value;
    const char* keeper_text;
    const char* other_text;
  } cases[] = {
      {rule("SampleRate", Op::Largest), "96000", "48000", "Rule 2: Largest SampleRate (96000)",
       "Rule 2: Lower SampleRate (48000 vs 96000)"},
      {rule("SampleRate", Op::Smallest), "48000", "96000", "Rule 2: Smallest SampleRate (48000)",
       "Rule 2: Higher SampleRate (96000 vs 48000)"},
      {rule("Length", Op::Largest), "1:00.000", "0:30.000", "Rule 2: Largest Length (1:00.000)",
       "Rule 2: Shorter Length (0:30.000 vs 1:00.000)"},
      {rule("Length", Op::Smallest), "0:30.000", "1:00.000", "Rule 2: Smallest Length (0:30.000)",
       "Rule 2: Longer Length (1:00.000 vs 0:30.000)"},
      // Blanks around a value make it unreadable to the comparison, which is
      // why it lost; the value is shown without them.
      {rule("Length", Op::Smallest), "0:30.000", " 1:00.000 ", "Rule 2: Smallest Length (0:30.000)",
       "Rule 2: Length unreadable (1:00.000)"},
      // A date reads with blanks around it; the compared values are shown
      // without them, the keeper's own value as it is stored.
      {rule("BWDate", Op::Largest), " 2023-01-06 ", "2023-01-05", "Rule 2: Largest BWDate ( 2023-01-06 )",
       "Rule 2: Earlier BWDate (2023-01-05 vs 2023-01-06)"},
      {rule("BWDate", Op::Smallest), "2023-01-05", "\t2023-01-06 ", "Rule 2: Smallest BWDate (2023-01-05)",
       "Rule 2: Later BWDate (2023-01-06 vs 2023-01-05)"},
      {rule("BWDate", Op::Largest), "2024-01-01", "2020-01-01", "Rule 2: Largest BWDate (2024-01-01)",
       "Rule 2: Earlier BWDate (2020-01-01 vs 2024-01-01)"},
      {rule("BWDate", Op::Smallest), "2020-01-01", "2024-01-01", "Rule 2: Smallest BWDate (2020-01-01)",
       "Rule 2: Later BWDate (2024-01-01 vs 2020-01-01)"},
      {rule("Rate", Op::Largest), "5", std::nullopt, "Rule 2: Largest Rate (5)", "Rule 2: No Rate"},
      {rule("Rate", Op::Largest), "5", "44.1", "Rule 2: Largest Rate (5)", "Rule 2: Rate unreadable (44.1)"},
      {rule("Library", Op::Contains, "Pro"), "Pro SFX", "Other", "Rule 2: Library contains “Pro”",
       "Rule 2: Library doesn’t contain “Pro”"},
      {rule("Library", Op::DoesNotContain, "Pro"), "Other", "Pro SFX", "Rule 2: Library doesn’t contain “Pro”",
       "Rule 2: Library contains “Pro”"},
      {rule("Cat", Op::Is, "DOOR"), "door", "wind", "Rule 2: Cat is “DOOR”", "Rule 2: Cat isn’t “DOOR”"},
      {rule("Cat", Op::IsNot, "DOOR"), "wind", "door", "Rule 2: Cat isn’t “DOOR”", "Rule 2: Cat is “DOOR”"},
      {rule("Notes", Op::IsEmpty), "", "x", "Rule 2: Notes is empty", "Rule 2: Notes isn’t empty"},
      {rule("Notes", Op::IsNotEmpty), "x", "", "Rule 2: Notes isn’t empty", "Rule 2: Notes is empty"},
  };
  for (const auto& c : cases) {
    records::Preferences prefs;
    // The first rule concerns a column neither record has, so it ties. The texts must then say
    // "Rule 2", the position in the user's list.
    prefs.preservation_order = {rule("Absent", Op::Is, "q"), c.rule};
    auto other = record("/a/1.wav");
    auto keeper = record("/a/2.wav");
    // Keys equal to the filenames make both records originals, which keeps the name criterion from
    // deciding before the rule.
    other.name_key = "1.wav";
    keeper.name_key = "2.wav";
    if (c.keeper_value) keeper.column_values.set(c.rule.column, *c.keeper_value);
    if (c.other_value) other.column_values.set(c.rule.column, *c.other_value);
    // The expected loser goes in first. Had the rule not decided, the tie would have left it in
    // front and the path check below would fail.
    std::vector<records::FileRecord> g{other, keeper};
    assign_keep_reasons(prefs, g);
    // Stops here if the wrong record leads, because the texts would then be compared with the
    // wrong record.
    ASSERT_EQ(g[0].path, "/a/2.wav") << c.keeper_text;
    EXPECT_EQ(why(g[0]), c.keeper_text);
    EXPECT_EQ(why(g[1]), c.other_text);
  }
}

TEST(KeeperReasons, LargestKeeperWithoutValueNamesOnlyTheColumn) {
  records::Preferences prefs;
  prefs.preservation_order = {rule("Rate", Op::Largest)};
  auto keeper = record("/a/k.wav", {{"Rate", "abc"}});
  auto other = record("/a/o.wav", {{"Rate", "7"}});
  keeper.name_key = "k.wav";
  other.name_key = "o.wav";
  // A readable value wins, so put the readable one second and check both texts.
  std::vector<records::FileRecord> g{keeper, other};
  assign_keep_reasons(prefs, g);
  EXPECT_EQ(why(g[0]), "Rule 1: Largest Rate (7)");
  EXPECT_EQ(why(g[1]), "Rule 1: Rate unreadable (abc)");
  auto empty = record("/a/e.wav", {{"Rate", ""}});
  // A record with an empty value could not win Largest against a readable one, so the comparison
  // result is built by hand: first record ahead, decided, by the first rule. With no value to
  // show, the text leaves out the brackets.
  EXPECT_EQ(keeper_reason(prefs, empty, {-1, true, kFirstRule}), "Rule 1: Largest Rate");
}

TEST(KeeperChoice, GroupsOnDiskFollowTheDocumentedCases) {
  test::TempDir dir;
  // Creates the file and returns its path, so a record made from it is found when the disk is
  // checked. Paths meant to be missing are built without this helper.
  auto on_disk = [&](const std::string& name) {
    auto p = (dir / name).string();
    test::write_file(p, "x");
    return p;
  };
  records::Preferences prefs;
  prefs.tags = {"AS-"};

  {  // two identical copies, no rules
    auto a = keyed(on_disk("a/Door.wav"), prefs);
    auto b = keyed(on_disk("b/Door.wav"), prefs);
    // The same filename in two folders gives no criterion a hold, so the input order stands and
    // the first record wins. Both are tagged Basic, but only the keeper still has Keep.
    auto g = process_duplicate_group({a, b}, prefs, kNamesAndTags);
    EXPECT_EQ(why(g[0]), "First of equals (no rule told them apart)");
    EXPECT_EQ(why(g[1]), "Tied with the keeper (no rule told them apart)");
    EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Basic, records::Algorithm::Keep}));
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Basic}));
  }
  {  // an original and a numbered copy; the copy was also too short
    // Passing only Duration means the copy arrives without Keep. It therefore loses on the flag
    // before its name is considered, and the keeper's reason speaks of other checks and not of the
    // filename.
    auto copy = keyed(on_disk("Door copy.wav"), prefs, {}, {records::Algorithm::Duration});
    auto orig = keyed(on_disk("Door.wav"), prefs);
    auto g = process_duplicate_group({copy, orig}, prefs, kNamesAndTags);
    EXPECT_EQ(paths(g), (std::vector<std::string>{orig.path, copy.path}));
    EXPECT_EQ(why(g[0]), "Not flagged by another check");
    // The copy lost because of an earlier flag, so no reason is written for it, though it still
    // gains the SimilarFilename tag.
    EXPECT_EQ(why(g[1]), "<none>");
    EXPECT_TRUE(g[0].algorithms.contains(records::Algorithm::Keep));
    EXPECT_TRUE(g[0].algorithms.contains(records::Algorithm::Basic));
    EXPECT_FALSE(g[1].algorithms.contains(records::Algorithm::Keep));
    EXPECT_TRUE(g[1].algorithms.contains(records::Algorithm::SimilarFilename));
  }
  {  // original, AudioSuite copy, numbered copy
    auto suite = keyed(on_disk("Door AS-Reverb.wav"), prefs);
    auto copy = keyed(on_disk("Door copy.wav"), prefs);
    auto orig = keyed(on_disk("Door.wav"), prefs);
    // The records go in worst first, so the result has to come from ranking. The original wins on
    // its name, and of the two others the numbered copy is placed above the AudioSuite one.
    auto g = process_duplicate_group({suite, copy, orig}, prefs, kNamesAndTags);
    EXPECT_EQ(paths(g), (std::vector<std::string>{orig.path, copy.path, suite.path}));
    EXPECT_EQ(why(g[0]), "Original filename");
    EXPECT_EQ(why(g[1]), "Numbered or renamed copy");
    // Against the original, both losers fail on the name criterion, but the text fits the kind of
    // copy: this one is called an AudioSuite copy, the other a numbered or renamed one.
    EXPECT_EQ(why(g[2]), "AudioSuite copy");
    EXPECT_TRUE(g[1].algorithms.contains(records::Algorithm::SimilarFilename));
    EXPECT_TRUE(g[2].algorithms.contains(records::Algorithm::Tags));
    EXPECT_FALSE(g[1].algorithms.contains(records::Algorithm::Keep));
    EXPECT_FALSE(g[2].algorithms.contains(records::Algorithm::Keep));

    // Without the original, neither name is the plain one and the AudioSuite criterion decides.
    // The winner is still a numbered copy, so it carries SimilarFilename together with Keep.
    auto g2 = process_duplicate_group({suite, copy}, prefs, kNamesAndTags);
    EXPECT_EQ(paths(g2), (std::vector<std::string>{copy.path, suite.path}));
    EXPECT_EQ(why(g2[0]), "Not an AudioSuite copy");
    EXPECT_EQ(why(g2[1]), "AudioSuite copy");
    EXPECT_TRUE(g2[0].algorithms.contains(records::Algorithm::SimilarFilename));
    EXPECT_TRUE(g2[0].algorithms.contains(records::Algorithm::Keep));
  }
  {  // a rule on a column the records lack gives way to the next rule
    // Works on its own copy of the preferences, so the rules do not carry over into the next case.
    records::Preferences p = prefs;
    p.preservation_order = {rule("Missing", Op::Largest), rule("Channels", Op::Largest)};
    auto a = keyed(on_disk("c/x.wav"), p, {{"Channels", "1"}});
    auto b = keyed(on_disk("d/x.wav"), p, {{"Channels", "2"}});
    auto g = process_duplicate_group({a, b}, p, kNamesAndTags);
    EXPECT_EQ(g[0].path, b.path);
    EXPECT_EQ(why(g[0]), "Rule 2: Largest Channels (2)");
    EXPECT_EQ(why(g[1]), "Rule 2: Lower Channels (1 vs 2)");
  }
  {  // a first candidate deleted after gathering goes to the missing list
    // Nothing is written at this path. The names tie and this record goes in first, so it is the
    // first candidate until the disk is checked.
    auto gone = keyed((dir / "gone/Door.wav").string(), prefs);
    auto there = keyed(on_disk("there/Door.wav"), prefs);
    auto g = process_duplicate_group({gone, there}, prefs, kNamesAndTags);
    // The missing file gives up first place and is tagged InvalidPath without Keep. The survivor's
    // reason names the disk, because no rule had chosen it.
    EXPECT_EQ(paths(g), (std::vector<std::string>{there.path, gone.path}));
    EXPECT_EQ(why(g[0]), "Only copy found on disk");
    EXPECT_TRUE(g[1].algorithms.contains(records::Algorithm::InvalidPath));
    EXPECT_FALSE(g[1].algorithms.contains(records::Algorithm::Keep));
    EXPECT_EQ(why(g[1]), "<none>");
  }
}

TEST(KeeperChoice, MissingAndOfflineCopies) {
  // "/Volumes/<name>" roots that do not exist here read as not connected.
  platform::clear_volume_cache_for_testing();
  test::TempDir dir;
  records::Preferences prefs;
  auto keeper_path = (dir / "Door.wav").string();
  test::write_file(keeper_path, "x");
  {  // keeper on disk, one copy missing, one on an unconnected drive (tags from gathering)
    auto keeper = keyed(keeper_path, prefs);
    auto missing = keyed((dir / "gone/Door.wav").string(), prefs, {}, {records::Algorithm::InvalidPath});
    // The offline record has the original name and goes in first, yet it must not be chosen over a
    // copy that is really on disk.
    auto offline = keyed("/Volumes/Orvane Absent Drive/Door.wav", prefs, {},
                         {records::Algorithm::Keep, records::Algorithm::Offline, records::Algorithm::OfflineFile});
    auto g = process_duplicate_group({offline, missing, keeper}, prefs, kNamesCheckedBefore);
    // The order is keeper, missing, offline. The missing one keeps just the tag it came with.
    ASSERT_EQ(paths(g), (std::vector<std::string>{keeper.path, missing.path, offline.path}));
    EXPECT_EQ(why(g[0]), "Only copy found on disk");
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::InvalidPath}));
    EXPECT_EQ(why(g[1]), "<none>");
    // The offline copy retains Keep although another record was chosen. OfflineCopy takes the
    // place of OfflineFile, and the whole-set comparison would catch the old tag if it stayed.
    EXPECT_EQ(g[2].algorithms, records::AlgorithmSet({records::Algorithm::Keep, records::Algorithm::Offline, records::Algorithm::OfflineCopy}));
    EXPECT_EQ(why(g[2]), "<none>");
  }
  {  // every copy on an unconnected drive
    auto a = keyed("/Volumes/Orvane Absent Drive/Door.wav", prefs, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    auto b = keyed("/Volumes/Orvane Absent Drive/Door copy.wav", prefs, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    // No copy can be reached, so the ranking by name decides among the offline ones. The keeper's
    // reason then has a note about the drive added to it.
    auto g = process_duplicate_group({b, a}, prefs, kNames);
    ASSERT_EQ(paths(g), (std::vector<std::string>{a.path, b.path}));
    EXPECT_EQ(why(g[0]), "Original filename · drive not connected");
    EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Keep, records::Algorithm::Offline}));
    EXPECT_EQ(why(g[1]), "Numbered or renamed copy");
    // The loser keeps Keep here as well, with OfflineCopy marking it as a copy of the one chosen.
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep, records::Algorithm::Offline, records::Algorithm::OfflineCopy}));
  }
  {  // a later offline copy that keeps Keep through the tagging
    records::Preferences p = prefs;
    p.tags = {"AS-"};
    auto a = keyed("/Volumes/Orvane Absent Drive/Door.wav", p, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    auto b = keyed("/Volumes/Orvane Absent Drive/Door AS-Rev.wav", p, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    // The options leave AudioSuite tagging off, so the second record gets neither a tag for its
    // name nor OfflineCopy. Its reason asks for the drive to be connected instead of naming the
    // criterion it lost on.
    auto g = process_duplicate_group({b, a}, p, kNames);
    ASSERT_EQ(paths(g), (std::vector<std::string>{a.path, b.path}));
    EXPECT_EQ(why(g[1]), "Drive not connected: connect it and search again");
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep, records::Algorithm::Offline}));
  }
  {  // a lone offline copy
    auto off = keyed("/Volumes/Orvane Absent Drive/y.wav", prefs, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    auto gone = keyed((dir / "gone/y.wav").string(), prefs, {}, {records::Algorithm::InvalidPath});
    // The missing record has no Keep, so the offline one wins on that flag, which gives the first
    // half of its reason. The drive note follows after the dot.
    auto g = process_duplicate_group({off, gone}, prefs, kNames);
    ASSERT_EQ(paths(g), (std::vector<std::string>{off.path, gone.path}));
    EXPECT_EQ(why(g[0]), "Not flagged by another check · drive not connected");
  }
  {  // nothing available: a copy found missing only now keeps Keep, a gathered-missing one stays marked
    auto off = keyed("/Volumes/Orvane Absent Drive/x.wav", prefs, {}, {records::Algorithm::Keep, records::Algorithm::Offline});
    // Has Keep and no sign of being missing, so it ties with the offline record and leads at first
    // because it goes in first. The look at the disk then puts it behind the offline one.
    auto lost = keyed((dir / "lost/x.wav").string(), prefs, {}, {records::Algorithm::Keep});
    auto gone = keyed((dir / "gone/x.wav").string(), prefs, {}, {records::Algorithm::InvalidPath});
    auto g = process_duplicate_group({lost, off, gone}, prefs, kNames);
    ASSERT_EQ(paths(g), (std::vector<std::string>{off.path, lost.path, gone.path}));
    // The reason it got in the whole group's ranking stays, with the drive note.
    EXPECT_EQ(why(g[0]), "Tied with the keeper (no rule told them apart) · drive not connected");
    // Found missing during this call, but with no copy on disk to keep in its place it is not
    // tagged InvalidPath. The last record already had that tag and retains it.
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    EXPECT_EQ(g[2].algorithms, records::AlgorithmSet({records::Algorithm::InvalidPath}));
  }
}

TEST(KeeperChoice, TheFirstCandidateIsLookedForOnlyWithoutTheMissingFileCheck) {
  platform::clear_volume_cache_for_testing();
  test::TempDir dir;
  records::Preferences prefs;
  // Only the numbered copy exists. The missing file has the original name, so it ranks first and
  // the result depends entirely on whether the disk is checked.
  auto present = (dir / "Door copy.wav").string();
  test::write_file(present, "x");
  // Neither tagged by a gathering that did not look at the files.
  auto gone = keyed((dir / "Door.wav").string(), prefs);
  auto copy = keyed(present, prefs);
  {  // not trusted: the keeper candidate is looked for and found gone
    auto g = process_duplicate_group({gone, copy}, prefs, kNames);
    ASSERT_EQ(paths(g), (std::vector<std::string>{copy.path, gone.path}));
    EXPECT_EQ(why(g[0]), "Only copy found on disk");
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::InvalidPath}));
  }
  {  // trusted: the gathering's missing-file check already tagged what is gone
    auto g = process_duplicate_group({gone, copy}, prefs, kNamesCheckedBefore);
    // The missing file stays in front because its record has no InvalidPath tag and nothing here
    // looks for the file. Trusting the tags is only as good as the gathering that set them.
    ASSERT_EQ(paths(g), (std::vector<std::string>{gone.path, copy.path}));
    EXPECT_TRUE(g[0].algorithms.contains(records::Algorithm::Keep));
  }
  // A file whose status cannot be read is neither gone nor kept over a copy
  // on disk; the gathering's look at it is trusted like its other answers.
  std::filesystem::create_symlink(dir / "Loop.wav", dir / "Loop.wav");
  auto loop = keyed((dir / "Loop.wav").string(), prefs);
  const std::string loop_why = "Couldn’t check the file: its links loop";
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "looked for");
    auto looped = loop;
    // When the tags are trusted the file is not looked at again, so the look that a gathering
    // would have stored is put into the record by hand.
    if (trusted) looped.file_look = platform::look_at_file(looped.path);
    auto on_disk = keyed(present, prefs);
    auto g = process_duplicate_group({looped, on_disk}, prefs, {.similar_filenames = true, .skip_file_check = trusted});
    // The looping file goes in first and has an original name, but a copy that is known to be on
    // disk goes ahead of it, in both modes.
    ASSERT_EQ(paths(g), (std::vector<std::string>{on_disk.path, loop.path}));
    EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    // It is not tagged as missing and does not lose Keep, since nobody knows whether the file is
    // there. The reason tells what went wrong instead.
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    EXPECT_EQ(why(g[1]), loop_why);
  }
  {  // with no copy on disk nothing is marked but what the gathering found missing
    auto lost = keyed((dir / "lost/Door.wav").string(), prefs);
    auto gone_before = keyed((dir / "gone/Door.wav").string(), prefs, {}, {records::Algorithm::InvalidPath});
    auto g = process_duplicate_group({loop, lost, gone_before}, prefs, kNames);
    // The input order holds here: the uncheckable file leads, then the one found missing now, then
    // the one that arrived marked.
    ASSERT_EQ(paths(g), (std::vector<std::string>{loop.path, lost.path, gone_before.path}));
    EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    EXPECT_EQ(why(g[0]), loop_why);
    // Same files missing, different tags: this one was found missing only now and keeps Keep,
    // because there is no copy on disk to rely on.
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    EXPECT_EQ(g[2].algorithms, records::AlgorithmSet({records::Algorithm::InvalidPath}));
  }
  {  // a copy on disk beside it: the missing one is marked, the unchecked one is not
    auto lost = keyed((dir / "lost/Door.wav").string(), prefs);
    auto on_disk = keyed(present, prefs);
    auto g = process_duplicate_group({loop, lost, on_disk}, prefs, kNames);
    // With a copy on disk the places change: that copy first, then the file that could not be
    // checked, and the missing one last.
    ASSERT_EQ(paths(g), (std::vector<std::string>{on_disk.path, loop.path, lost.path}));
    EXPECT_EQ(why(g[0]), "Only copy found on disk");
    EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Keep}));
    // The same kind of record kept its Keep tag in the case before. Here a real copy can stand in
    // for it, so it is marked InvalidPath.
    EXPECT_EQ(g[2].algorithms, records::AlgorithmSet({records::Algorithm::InvalidPath}));
  }
}

TEST(KeeperChoice, SimilarityGroupMarking) {
  records::Preferences prefs;
  auto m = record("/a/m.wav");
  auto c1 = record("/a/c1.wav");
  auto c2 = record("/a/c2.wav");
  // The first list holds the record to keep and the second its matches; they come back as one
  // group with the kept record in front.
  auto g = mark_similarity_group({m}, {c1, c2}, records::Algorithm::Waveforms, prefs);
  ASSERT_EQ(g.size(), 3u);
  // The set is compared exactly: the records are tagged Subset, and the Waveforms value passed in
  // does not appear among the tags. The matches lose Keep and get no reason text.
  EXPECT_EQ(g[0].algorithms, records::AlgorithmSet({records::Algorithm::Keep, records::Algorithm::Subset}));
  EXPECT_EQ(g[1].algorithms, records::AlgorithmSet({records::Algorithm::Subset}));
  EXPECT_FALSE(g[1].why.has_value());
  EXPECT_FALSE(g[2].algorithms.contains(records::Algorithm::Keep));
}
