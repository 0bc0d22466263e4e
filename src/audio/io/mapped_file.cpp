/*
 * Maps the file privately and registers the range with the SIGBUS watch, which has to be undone
 * before the unmapping. The mapping outlives the descriptor, so the path constructor can close its
 * own at once. An empty file skips mmap, which refuses a length of zero, and leaves data_ null;
 * the destructor and both paging hints test for that.
 */
#include "audio/io/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "audio/audio_error.h"
#include "audio/io/file_io.h"
#include "audio/io/mapping_faults.h"

namespace orvane::audio {

namespace {
std::size_t page_size() {
  static const std::size_t p = std::size_t(::sysconf(_SC_PAGESIZE));
  return p;
}
}  // namespace

MappedFile::MappedFile(const std::string& path) {
  // Never blocks on a pipe or device that carries an audio file's name.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw_system_error(errno);
  try {
    map(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

MappedFile::MappedFile(const FileHandle& file) { map(file.fd()); }

void MappedFile::map(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_system_error(errno);
  if (!S_ISREG(st.st_mode)) throw AudioError(kNotRegularFileText);
  size_ = std::size_t(st.st_size);
  if (size_ > 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) throw_system_error(errno);
    data_ = static_cast<const std::uint8_t*>(p);
    watch_slot_ = watch_mapping(data_, size_, st.st_dev, st.st_ino);
    if (after_map_for_testing()) after_map_for_testing()(fd);
  }
}

MappedFile::~MappedFile() {
  if (data_) {
    // Done while the range is still mapped: after munmap the same addresses could go to another
    // mapping, and the stale slot would match its faults.
    forget_mapping(watch_slot_);
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
}

std::function<void(int)>& MappedFile::after_map_for_testing() {
  static std::function<void(int)> hook;
  return hook;
}

void MappedFile::release(std::size_t offset, std::size_t length) const {
  if (!data_ || offset >= size_) return;
  std::size_t ps = page_size();
  // The start rounds up and the end rounds down, so partly covered pages stay: with 4096-byte
  // pages in a larger file, offset 5000 and length 10000 drop only 8192 to 12288.
  std::size_t begin = (offset + ps - 1) / ps * ps;
  std::size_t end = offset + length >= size_ ? size_ : (offset + length) / ps * ps;
  if (end > begin)
    ::madvise(const_cast<std::uint8_t*>(data_) + begin, end - begin, MADV_DONTNEED);
}

void MappedFile::will_read(std::size_t offset, std::size_t length) const {
  if (!data_ || offset >= size_) return;
  std::size_t ps = page_size();
  // Rounded down because madvise needs a page-aligned start.
  std::size_t begin = offset / ps * ps;
  if (length > size_ - offset) length = size_ - offset;
  ::madvise(const_cast<std::uint8_t*>(data_) + begin, offset + length - begin, MADV_WILLNEED);
}

}  // namespace orvane::audio
