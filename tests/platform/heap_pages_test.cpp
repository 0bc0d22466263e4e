/*
 * Checks how the huge page setting is added to and removed from the GLIBC_TUNABLES text, a list of
 * name=value entries joined by colons. The first two tests work on the text alone; the third runs
 * both steps on this process's real environment, adding first and taking out second, and then
 * restores what it found.
 */
#include "platform/heap_pages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace orvane::platform;

TEST(HugePageHeaps, TheTunableIsAddedOnceBesideOthers) {
  struct Case {
    // No value stands for an unset variable, which is different from one set to empty text; both
    // end up with just the one entry.
    std::optional<std::string> current;
    std::string with;
  };
  const Case cases[] = {
      {std::nullopt, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      {"glibc.malloc.hugetlb=1", "glibc.malloc.hugetlb=1"},
      // The user's own choice of huge pages stands.
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
      {"glibc.malloc.hugetlb=2:glibc.malloc.arena_max=2", "glibc.malloc.hugetlb=2:glibc.malloc.arena_max=2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tunables_with_huge_page_heaps(c.current ? std::optional<std::string_view>(*c.current) : std::nullopt), c.with)
        << c.current.value_or("(none)");
}

// Only the entry with the value 1 is removed, together with its colon, wherever it stands. When
// nothing is left the result is no value, so the variable can be unset instead of left empty.
TEST(HugePageHeaps, TheTunableIsTakenOutAndNothingElse) {
  struct Case {
    std::string current;
    std::optional<std::string> without;
  };
  const Case cases[] = {
      {"glibc.malloc.hugetlb=1", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "glibc.malloc.arena_max=2"},
      {"glibc.malloc.hugetlb=1:glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2"},
      {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
  };
  for (const auto& c : cases) EXPECT_EQ(tunables_without_huge_page_heaps(c.current), c.without) << c.current;
}

// What the launcher adds, the started program takes out again, leaving the
// environment as it was for the programs it starts.
TEST(HugePageHeaps, WhatTheLauncherAddsTheProgramTakesOut) {
  const char* before = std::getenv("GLIBC_TUNABLES");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv or
  // unsetenv has run.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  for (const std::optional<std::string>& start : {std::optional<std::string>(), std::optional<std::string>("glibc.malloc.arena_max=2")}) {
    if (start) ::setenv("GLIBC_TUNABLES", start->c_str(), 1);
    else ::unsetenv("GLIBC_TUNABLES");
    ask_huge_page_heaps_of_next_program();
    ASSERT_NE(std::getenv("GLIBC_TUNABLES"), nullptr);
    EXPECT_EQ(std::string(std::getenv("GLIBC_TUNABLES")),
              start ? *start + ":glibc.malloc.hugetlb=1" : std::string("glibc.malloc.hugetlb=1"));
    keep_huge_page_heaps_to_this_program();
    const char* after = std::getenv("GLIBC_TUNABLES");
    // For the unset start the variable must be gone again; an empty one would not compare equal.
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, start);
    // A tunable the user set is not ours to take out.
    keep_huge_page_heaps_to_this_program();
    after = std::getenv("GLIBC_TUNABLES");
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, start);
  }
  // The environment belongs to the whole process, so later tests would otherwise see this test's
  // value.
  if (saved) ::setenv("GLIBC_TUNABLES", saved->c_str(), 1);
  else ::unsetenv("GLIBC_TUNABLES");
}
