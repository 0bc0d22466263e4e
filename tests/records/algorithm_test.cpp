/*
 * Ties each algorithm's number to its name in both directions, then checks that a set of
 * algorithms holds a tag at most once and is walked in number order, not in the order of
 * insertion.
 */
#include <gtest/gtest.h>

#include "records/algorithm.h"

using namespace orvane::records;

TEST(Algorithm, NamesFollowTheFixedNumbering) {
  // The names the front end and stored results read, in their fixed order.
  const std::string_view names[] = {"Basic",       "SimilarFilename", "SimilarAudio", "Waveforms",   "Subset",
                                    "Compare",     "Tags",            "FileTags",     "InvalidPath", "Duration",
                                    "LongDuration", "Offline",        "OfflineCopy",  "OfflineFile", "Replace",
                                    "DualMono",    "Silent",          "TrimSilence",  "Downsample",  "Keep"};
  ASSERT_EQ(std::size(names), kAlgorithmCount);
  // The index itself is cast to the enum, so a moved enumerator or name fails at its own position.
  for (std::size_t i = 0; i < kAlgorithmCount; ++i) {
    auto a = static_cast<Algorithm>(i);
    EXPECT_EQ(algorithm_name(a), names[i]) << i;
    EXPECT_EQ(algorithm_from_name(names[i]), a) << names[i];
  }
  EXPECT_EQ(algorithm_name(Algorithm::Keep), "Keep");
  EXPECT_EQ(algorithm_name(Algorithm::Tags), "Tags");
  EXPECT_FALSE(algorithm_from_name("keep"));
}

TEST(Algorithm, SetHoldsEachTagOnce) {
  AlgorithmSet s;
  algorithm_set_insert(s, Algorithm::Keep);
  algorithm_set_insert(s, Algorithm::Keep);
  algorithm_set_remove(s, Algorithm::Keep);
  // Two inserts and one remove must leave nothing; a container that kept duplicates would still
  // hold one Keep.
  EXPECT_FALSE(algorithm_set_contains(s, Algorithm::Keep));
  // Removing a tag that isn't there does nothing.
  algorithm_set_remove(s, Algorithm::Silent);
  EXPECT_TRUE(s.empty());

  AlgorithmSet t{Algorithm::Offline, Algorithm::Keep, Algorithm::OfflineCopy};
  EXPECT_EQ(t.size(), 3u);
  std::vector<Algorithm> order;
  t.for_each([&](Algorithm a) { order.push_back(a); });
  // By number Offline is 11, OfflineCopy 12 and Keep 19, so Keep comes last although it was given
  // second.
  EXPECT_EQ(order, (std::vector<Algorithm>{Algorithm::Offline, Algorithm::OfflineCopy, Algorithm::Keep}));
  t.clear();
  EXPECT_TRUE(t.empty());
}
