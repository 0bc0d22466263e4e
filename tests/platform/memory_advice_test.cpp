#include "platform/memory_advice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

using namespace orvane::platform;

// A block let go of gives back only the whole pages inside it: the bytes of
// the pages it shares with its neighbours (where an allocator keeps its own
// marks) are left as they were.
TEST(ReleasePages, OnlyTheWholePagesInsideTheBlockAreGivenBack) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kSize = std::size_t(40) << 20;
  std::unique_ptr<char[]> storage(new char[kSize + 2 * kPage]);
  // A block that starts and ends inside a page.
  const auto base = (reinterpret_cast<std::uintptr_t>(storage.get()) + kPage - 1) & ~(kPage - 1);
  char* block = reinterpret_cast<char*>(base) + 100;
  const std::size_t bytes = kSize - 300;
  std::memset(block - 100, 'x', kSize);
  release_pages(block, bytes);
  const char* first_whole = reinterpret_cast<const char*>(base) + kPage;
  const char* past_whole = reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kPage - 1));
  for (const char* p = block - 100; p < first_whole; ++p) ASSERT_EQ(*p, 'x') << "before the first whole page";
  for (const char* p = past_whole; p < block + bytes + 200; ++p) ASSERT_EQ(*p, 'x') << "after the last whole page";
  for (const char* p = first_whole; p < past_whole; p += kPage) ASSERT_EQ(*p, 0) << "a whole page was kept";
}

TEST(ReleasePages, SmallBlocksAreLeftAlone) {
  std::string small(std::size_t(1) << 20, 'x');
  release_pages(small.data(), small.size());
  EXPECT_EQ(small, std::string(small.size(), 'x'));
}
