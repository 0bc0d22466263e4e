/*
 * Checks how two records are ranked when only one can be kept. Text values are first parsed into
 * typed sort values, which the Largest and Smallest rules compare. compare_by_keep_order then goes
 * through the built-in criteria and after them the user's rules, stopping at the first that tells
 * the records apart and reporting its number. A negative ordering puts the first record ahead. The
 * split-set test also relies on a shared list of paths, which it clears before and after use.
 */
#include "search/keep_order.h"

#include <gtest/gtest.h>

#include "audio/split/split_names.h"
#include "search_fixtures.h"

using namespace orvane;
using namespace orvane::search;
using orvane::test::keyed;
using orvane::test::record;
using orvane::test::rule;
using Kind = SortValue::Kind;

TEST(SortValue, ReadsIntegersDurationsAndDates) {
  // The rows show the limits of each form. Integers may have a sign and leading zeros but no
  // blanks, and one past the 64-bit maximum is unreadable. Durations need a milliseconds part, so
  // "12:30" fails, while "12:30:45" reads as 12 minutes, 30 seconds and 45 milliseconds. Dates
  // allow blanks around them but must exist in the calendar, which 30 February does not.
  struct Case {
    const char* text;
    Kind kind;
    // The unit depends on the kind: the number itself, milliseconds for a duration, or days since
    // 1970-01-01 for a date. Digits after the point are a count of milliseconds and not a decimal
    // fraction, so "0:05.5" is 5005 and not 5500.
    std::int64_t primary;
  } cases[] = {
      {"007", Kind::Integer, 7},
      {"-12", Kind::Integer, -12},
      {"+5", Kind::Integer, 5},
      {" 7", Kind::Unreadable, 0},
      {"9223372036854775808", Kind::Unreadable, 0},
      {"0:05.000", Kind::Duration, 5000},
      {"1:02:03.456", Kind::Duration, 3723456},
      {"12:30:45", Kind::Duration, 12 * 60000 + 30000 + 45},
      {"0:05.5", Kind::Duration, 5005},
      {"-1:00.000", Kind::Duration, -60000},
      {"44.1", Kind::Unreadable, 0},
      {"12:30", Kind::Unreadable, 0},
      {"1:2:3:4:5", Kind::Unreadable, 0},
      {"2023-01-05", Kind::Date, 19362},
      {"  2023-01-05 ", Kind::Date, 19362},
      {"2023-01-05 10:00:00", Kind::Date, 19362},
      {"2023-02-30", Kind::Unreadable, 0},
      {"", Kind::Unreadable, 0},
      {"abc", Kind::Unreadable, 0},
  };
  for (const auto& c : cases) {
    SortValue v = parse_sort_value(c.text);
    EXPECT_EQ(v.kind, c.kind) << c.text;
    // An unreadable value has no meaningful number, so only its kind is checked.
    if (c.kind != Kind::Unreadable) {
      EXPECT_EQ(v.primary, c.primary) << c.text;
    }
  }
  // The time of day is kept apart from the day count: 10 hours × 3600 = 36000 seconds.
  EXPECT_EQ(parse_sort_value("2023-01-05 10:00:00").seconds, 36000);
}

TEST(SortValue, OrdersKindsThenValues) {
  auto cmp = [](const char* a, const char* b) { return compare_sort_values(parse_sort_value(a), parse_sort_value(b)); };
  // The kind outranks the size: integers come before durations and durations before dates, so
  // 999999 sorts below a single millisecond.
  EXPECT_TRUE(cmp("999999", "0:00.001") < 0);
  EXPECT_TRUE(cmp("99:00.000", "1970-01-01") < 0);
  EXPECT_TRUE(cmp("2", "6") < 0);
  // On the same day, a date without a time comes before one at 10:00. In the next check
  // "0:00.1000" is 1000 milliseconds and so equals one second.
  EXPECT_TRUE(cmp("2023-01-05", "2023-01-05 10:00:00") < 0);
  EXPECT_TRUE(cmp("0:01.000", "0:00.1000") == 0);
}

namespace {
// The default tag lets the AudioSuite criterion recognise names with "AS-"; a test can pass other
// tags to change that.
records::Preferences prefs_with(std::vector<records::PreservationLogic> rules, std::vector<std::string> tags = {"AS-"}) {
  records::Preferences p;
  p.tags = std::move(tags);
  p.preservation_order = std::move(rules);
  return p;
}
}  // namespace

TEST(KeepOrder, EveryOperatorDecidesByItsTest) {
  using Op = records::RuleOperator;
  // An absent optional means the column is never set, which differs from an empty string. An
  // absent value fails Contains, even with an empty search text, but passes DoesNotContain. It
  // also fails IsEmpty and passes IsNotEmpty, which is why absent ties with "x" there. Text tests
  // ignore case, beyond ASCII too. For Largest and Smallest alike, an unreadable or absent value
  // loses to a readable one, and two such values tie.
  struct Case {
    const char* name;
    records::PreservationLogic rule;
    std::optional<std::string> a, b;
    int expected;  // <0 a first, >0 b first, 0 undecided
  } cases[] = {
      {"largest ints", rule("Channels", Op::Largest), "2", "6", 1},
      {"smallest ints", rule("Channels", Op::Smallest), "2", "6", -1},
      {"largest dates", rule("BWDate", Op::Largest), "2023-01-05", "2023-01-05 10:00:00", 1},
      {"smallest across kinds", rule("X", Op::Smallest), "5", "0:00.001", -1},
      {"largest across kinds", rule("X", Op::Largest), "5", "0:00.001", 1},
      {"unreadable loses largest", rule("X", Op::Largest), "44.1", "1", 1},
      {"unreadable loses smallest", rule("X", Op::Smallest), "44.1", "1", 1},
      {"absent loses", rule("X", Op::Largest), std::nullopt, "1", 1},
      {"both unreadable", rule("X", Op::Largest), "a", std::nullopt, 0},
      {"equal values", rule("X", Op::Largest), "7", "007", 0},
      {"contains", rule("Library", Op::Contains, "lib"), "/Volumes/LIBRARY/x", "other", -1},
      {"contains absent", rule("Library", Op::Contains, "lib"), std::nullopt, "library", 1},
      {"does not contain absent", rule("Library", Op::DoesNotContain, "lib"), std::nullopt, "library", -1},
      {"contains empty variable", rule("Library", Op::Contains, ""), "", std::nullopt, -1},
      {"is", rule("Cat", Op::Is, "DOOR"), "door", "doors", -1},
      {"is unicode case", rule("Cat", Op::Is, "ÉTÉ"), "été", "ete", -1},
      {"is not", rule("Cat", Op::IsNot, "door"), "Door", "doors", 1},
      {"is empty", rule("Cat", Op::IsEmpty), "x", "", 1},
      {"is empty absent", rule("Cat", Op::IsEmpty), std::nullopt, "", 1},
      {"is not empty absent ties", rule("Cat", Op::IsNotEmpty), std::nullopt, "x", 0},
      {"is not empty before empty", rule("Cat", Op::IsNotEmpty), std::nullopt, "", -1},
  };
  for (const auto& c : cases) {
    auto a = record("/a/one.wav");
    auto b = record("/a/two.wav");
    // Each key equals the record's own filename, so both count as originals and the name criterion
    // leaves the choice to the rules.
    a.name_key = "one.wav";
    b.name_key = "two.wav";
    if (c.a) a.column_values.set(c.rule.column, *c.a);
    if (c.b) b.column_values.set(c.rule.column, *c.b);
    // Neither record has the "Unused" column, so the first rule ties and the rule under test has
    // to decide from second place.
    auto prefs = prefs_with({rule("Unused", Op::Is, "z"), c.rule});
    auto r = compare_by_keep_order(prefs, a, b);
    if (c.expected == 0) {
      EXPECT_FALSE(r.decided) << c.name;
      EXPECT_EQ(r.ordering, 0) << c.name;
    } else {
      EXPECT_TRUE(r.decided) << c.name;
      // Criterion numbers count the built-in criteria ahead of the rules, so the second rule is 4.
      EXPECT_EQ(r.criterion, 4u) << c.name;
      // Only the sign is compared; the size of the ordering has no meaning.
      EXPECT_EQ(r.ordering < 0, c.expected < 0) << c.name;
    }
  }
}

TEST(KeepOrder, BuiltInCriteriaComeFirst) {
  auto prefs = prefs_with({rule("Channels", records::RuleOperator::Largest)});
  auto kept = keyed("/x/Door copy.wav", prefs, {{"Channels", "1"}});
  // The empty last argument leaves this record without the Keep tag. It has the better name and
  // more channels, yet loses, since the Keep tag is looked at first.
  auto flagged = keyed("/x/Door.wav", prefs, {{"Channels", "6"}}, {});
  auto r = compare_by_keep_order(prefs, kept, flagged);
  EXPECT_LT(r.ordering, 0);
  EXPECT_EQ(r.criterion, kCriterionKeepFlag);

  auto original = keyed("/x/Door.wav", prefs, {{"Channels", "1"}});
  // Both have Keep now, so the name decides, ahead of the Channels rule that would have picked the
  // copy.
  auto copy = keyed("/x/Door copy.wav", prefs, {{"Channels", "6"}});
  r = compare_by_keep_order(prefs, copy, original);
  EXPECT_GT(r.ordering, 0);
  EXPECT_EQ(r.criterion, kCriterionOriginalName);

  // Neither of these two has the original name, so the comparison moves on to the AudioSuite
  // criterion.
  auto suite = keyed("/x/Door AS-Reverb.wav", prefs, {{"Channels", "6"}});
  r = compare_by_keep_order(prefs, copy, suite);
  EXPECT_LT(r.ordering, 0);
  EXPECT_EQ(r.criterion, kCriterionAudioSuite);

  // An empty tag is in every stem, so that criterion never decides.
  auto empty_tag = prefs_with({rule("Channels", records::RuleOperator::Largest)}, {""});
  // Keyed with the usual tags, so its key is still "Door.wav" and it does not pass for an
  // original. With the first two criteria tied and the tag one unable to decide, 1 channel loses
  // to 6.
  auto small_suite = keyed("/x/Door AS-Small.wav", prefs, {{"Channels", "1"}});
  r = compare_by_keep_order(empty_tag, small_suite, copy);
  EXPECT_EQ(r.criterion, kFirstRule);
  EXPECT_GT(r.ordering, 0);

  // Same name, same tags and no Channels value on either side: nothing decides, and the folder
  // plays no part.
  auto same_a = record("/x/a.wav"), same_b = record("/y/a.wav");
  same_a.name_key = same_b.name_key = "a.wav";
  r = compare_by_keep_order(prefs, same_a, same_b);
  EXPECT_FALSE(r.decided);
  EXPECT_EQ(r.ordering, 0);
}

TEST(KeepOrder, SplitSetRules) {
  audio::clear_split_set_paths_for_testing();
  // Listed before the records are keyed, so that the left channel file gets the key of the whole
  // set, "Wind.wav".
  audio::add_split_set_path("/s/Wind.L.wav");
  records::Preferences prefs;
  auto split = keyed("/s/Wind.L.wav", prefs);
  auto inter = keyed("/s/Wind.wav", prefs);
  EXPECT_EQ(split.name_key, "Wind.wav");
  // A split file counts as an original although its name differs from its key. Otherwise the name
  // criterion would favour the interleaved file before the rules below were asked.
  EXPECT_TRUE(is_original_filename(false, split));
  EXPECT_TRUE(is_original_filename(false, inter));
  // These rules look at the form of the file, so they need no column. Swapping one for the other
  // turns the result round for the same pair.
  prefs.preservation_order = {rule("", records::RuleOperator::Interleaved)};
  EXPECT_LT(compare_by_keep_order(prefs, inter, split).ordering, 0);
  prefs.preservation_order = {rule("", records::RuleOperator::SplitMono)};
  EXPECT_GT(compare_by_keep_order(prefs, inter, split).ordering, 0);
  audio::clear_split_set_paths_for_testing();
}

TEST(KeepOrder, OriginalFilenameFollowsIgnoreFiletype) {
  records::Preferences prefs;
  auto r = record("/x/Door.wav");
  r.name_key = "Door.wav";
  // The flag chooses what is compared with the key: the full filename when false, the name without
  // its type when true. The key "Door.wav" therefore matches only the first way and "Door" the
  // second.
  EXPECT_TRUE(is_original_filename(false, r));
  EXPECT_FALSE(is_original_filename(true, r));
  r.name_key = "Door";
  EXPECT_TRUE(is_original_filename(true, r));
  auto copy = record("/x/Door copy.wav");
  copy.name_key = "Door.wav";
  EXPECT_FALSE(is_original_filename(false, copy));
}
