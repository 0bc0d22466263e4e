#include "platform/sealed_memory_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace orvane::platform;

namespace {
std::string mapped_bytes(int fd, std::size_t size) {
  if (size == 0) return {};
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return "mmap failed";
  std::string out(static_cast<const char*>(at), size);
  ::munmap(at, size);
  return out;
}
}  // namespace

// What the page's process maps is exactly what was written, of the size it
// was told, and nobody holding the descriptor can change it afterwards.
TEST(SealedMemoryFile, HoldsExactlyItsBytesAndRefusesAnyChange) {
  std::string piece(300'000, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 131) % 251);
  for (const std::string& bytes : {piece, std::string("\x1f\x8b", 2), std::string()}) {
    int fd = sealed_memory_file("test-piece", bytes);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
    EXPECT_EQ(mapped_bytes(fd, bytes.size()), bytes);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    EXPECT_EQ(::pwrite(fd, "x", 1, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::ftruncate(fd, static_cast<off_t>(bytes.size()) + 4096), 0);
    if (!bytes.empty()) {
      EXPECT_NE(::ftruncate(fd, 0), 0);
    }
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
    // The seals themselves are sealed.
    EXPECT_NE(::fcntl(fd, F_ADD_SEALS, 0), 0);
    ::close(fd);
  }
}
