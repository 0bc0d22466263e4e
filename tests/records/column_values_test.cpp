/*
 * Exercises a map from column names to texts that keeps its entries sorted by name, with one value
 * for each name. The first test changes it one entry at a time, the second fills it in bulk and
 * covers copies, moves and equality. Contents are read back through for_each, so the order is
 * checked together with the values.
 */
#include "records/column_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvane::records::ColumnValues;

namespace {
// Copies the views into strings, so the list stays usable after the map changes.
std::vector<std::pair<std::string, std::string>> entries(const ColumnValues& v) {
  std::vector<std::pair<std::string, std::string>> out;
  v.for_each([&](std::string_view n, std::string_view x) { out.emplace_back(n, x); });
  return out;
}
using Entries = std::vector<std::pair<std::string, std::string>>;
}  // namespace

TEST(ColumnValues, FindSetEraseKeepNameOrderAndExactNames) {
  ColumnValues v;
  EXPECT_TRUE(v.empty());
  EXPECT_FALSE(v.find("a"));
  v.set("Library", "Pro");
  v.set("Category", "");
  v.set("BWDate", "2023-01-05");
  v.set("Library", "Other");  // replaces
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(entries(v), (Entries{{"BWDate", "2023-01-05"}, {"Category", ""}, {"Library", "Other"}}));
  ASSERT_TRUE(v.find("Category"));
  EXPECT_EQ(*v.find("Category"), "");  // present and empty differs from absent
  EXPECT_FALSE(v.find("category"));
  // The start of a stored name is not a match.
  EXPECT_FALSE(v.find("Librar"));
  // The result tells whether an entry was removed.
  EXPECT_FALSE(v.erase("Nope"));
  EXPECT_TRUE(v.erase("Category"));
  EXPECT_EQ(entries(v), (Entries{{"BWDate", "2023-01-05"}, {"Library", "Other"}}));
  // A value taken from the map itself survives the change.
  v.set("Copy", *v.find("Library"));
  EXPECT_EQ(*v.find("Copy"), "Other");
  EXPECT_TRUE(v.erase("BWDate"));
  EXPECT_TRUE(v.erase("Copy"));
  EXPECT_TRUE(v.erase("Library"));
  EXPECT_TRUE(v.empty());
}

TEST(ColumnValues, AssignCopyMoveAndEquality) {
  const std::string long_value(300, 'x');
  // Unsorted, with "b" given twice: the later value "3" wins. The empty name is an ordinary key
  // and sorts first.
  std::vector<ColumnValues::EntryView> given{{"b", "1"}, {"a", "2"}, {"b", "3"}, {"", ""}, {"c", long_value}};
  ColumnValues v;
  v.assign(given);
  EXPECT_EQ(entries(v), (Entries{{"", ""}, {"a", "2"}, {"b", "3"}, {"c", long_value}}));
  ColumnValues built{{"c", long_value}, {"b", "3"}, {"a", "2"}, {"", ""}};
  // Equality doesn't depend on the order in which the entries were given.
  EXPECT_EQ(v, built);
  ColumnValues copy = v;
  EXPECT_EQ(copy, v);
  copy.set("a", "changed");
  EXPECT_NE(copy, v);
  ColumnValues moved = std::move(copy);
  EXPECT_EQ(*moved.find("a"), "changed");
  copy = v;  // a moved-from map takes a new value
  EXPECT_EQ(copy, v);
  v.assign({});
  EXPECT_TRUE(v.empty());
  EXPECT_NE(v, copy);
  EXPECT_EQ(v, ColumnValues());

  // More names than fit the small sort buffer.
  std::vector<std::string> names;
  // Runs from n140 down to n101, the reverse of the sorted order. Adding 100 keeps three digits,
  // so text order agrees with number order.
  for (int i = 40; i > 0; --i) names.push_back("n" + std::to_string(100 + i));
  std::vector<ColumnValues::EntryView> many;
  // These views point into names, which must stay unchanged while they are used.
  for (const auto& n : names) many.emplace_back(n, n);
  ColumnValues big;
  big.assign(many);
  EXPECT_EQ(big.size(), 40u);
  EXPECT_EQ(entries(big).front().first, "n101");
  EXPECT_EQ(*big.find("n140"), "n140");
}
