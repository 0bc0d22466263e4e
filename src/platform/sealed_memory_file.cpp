/*
 * Fills an anonymous memory file, seals it and returns the descriptor; on failure after creation
 * the descriptor is closed before the exception leaves.
 */
#include "platform/sealed_memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace orvane::platform {

namespace {
[[noreturn]] void fail(int fd, const char* what) {
  // Saved first, since close may overwrite errno.
  int error = errno;
  if (fd >= 0) ::close(fd);
  throw std::system_error(error, std::generic_category(), what);
}
}  // namespace

int sealed_memory_file(const char* name, std::string_view bytes) {
  int fd = ::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) fail(fd, "memfd_create");
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(fd, "write to a memory file");
    }
    // A write may take only part of the bytes, so the loop goes on from there.
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  // F_SEAL_SEAL comes along so that the set of seals is final too.
  if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    fail(fd, "sealing a memory file");
  return fd;
}

}  // namespace orvane::platform
