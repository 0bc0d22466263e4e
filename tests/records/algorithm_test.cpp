#include <gtest/gtest.h>

#include "records/algorithm.h"

using namespace orvane::search;

TEST(Algorithm, NamesFollowTheFixedNumbering) {
  const std::size_t lengths[] = {5, 15, 12, 9, 6, 7, 4, 8, 11, 8, 12, 7, 11, 11, 7, 8, 6, 11, 10, 4};
  for (std::size_t i = 0; i < kAlgorithmCount; ++i) {
    auto a = static_cast<Algorithm>(i);
    EXPECT_EQ(algorithm_name(a).size(), lengths[i]) << i;
    EXPECT_EQ(algorithm_name(a).find(' '), std::string_view::npos);
    EXPECT_EQ(algorithm_from_name(algorithm_name(a)), a);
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
  EXPECT_FALSE(algorithm_set_contains(s, Algorithm::Keep));
  algorithm_set_remove(s, Algorithm::Silent);
  EXPECT_TRUE(s.empty());

  AlgorithmSet t{Algorithm::Offline, Algorithm::Keep, Algorithm::OfflineCopy};
  EXPECT_EQ(t.size(), 3u);
  std::vector<Algorithm> order;
  t.for_each([&](Algorithm a) { order.push_back(a); });
  EXPECT_EQ(order, (std::vector<Algorithm>{Algorithm::Offline, Algorithm::OfflineCopy, Algorithm::Keep}));
  t.clear();
  EXPECT_TRUE(t.empty());
}
