/*
 * Moves bytes between memory and files by looping over the system calls until the whole amount is
 * done, restarting when a signal interrupts one. The writers that take a path all go through
 * write_with_flags, which owns the descriptor while a callback fills the file. write_fd_bytes
 * advances the descriptor's position, which is how successive pieces land one after another.
 * FileHandle uses pread and pwrite instead, so its reads and writes neither use nor move that
 * position.
 */
#include "audio/io/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "audio/audio_error.h"

namespace orvane::audio {

void write_fd_bytes(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno);
    }
    // One write may take fewer bytes than offered: if 4 of 10 go first, the next turn offers the
    // remaining 6 from offset 4.
    done += std::size_t(n);
  }
}

namespace {

// Opens the file for writing (never through a link), hands its descriptor to
// `write` and closes it, reporting a failed close.
template <class Write>
void write_with_flags(const std::string& path, int flags, Write&& write) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0644);
  if (fd < 0) throw_system_error(errno);
  try {
    write(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // A delayed write error may surface only at close, so a failure here counts as a failed write.
  // On the throwing path above, the first error is kept and the result of close is dropped.
  if (::close(fd) != 0) throw_system_error(errno);
}

void write_with_flags(const std::string& path, std::span<const std::span<const std::uint8_t>> pieces,
                      int flags) {
  write_with_flags(path, flags, [&](int fd) {
    for (const auto& bytes : pieces) write_fd_bytes(fd, bytes);
  });
}

}  // namespace

void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  write_with_flags(path, std::span(&bytes, 1), O_TRUNC);
}

void write_file_pieces(const std::string& path,
                       std::span<const std::span<const std::uint8_t>> pieces) {
  write_with_flags(path, pieces, O_TRUNC);
}

void write_new_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  write_with_flags(path, std::span(&bytes, 1), O_EXCL);
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  FileHandle f(path, FileHandle::Mode::Read);
  // The length is taken once: bytes appended afterwards are not read, and a file that shrinks
  // before the read ends makes it throw.
  std::vector<std::uint8_t> out(f.length());
  if (!f.read_at(0, out)) throw_end_of_data();
  return out;
}

void write_file_with_range(const std::string& path, std::span<const std::uint8_t> head, const FileHandle& from,
                           std::uint64_t offset, std::uint64_t length) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  write_with_flags(path, O_TRUNC, [&](int fd) {
    write_fd_bytes(fd, head);
    // copy_file_range advances this offset itself and leaves the source's own position alone,
    // while the output goes to the position of fd, right after the head.
    loff_t in = loff_t(offset);
    while (length > 0) {
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(length, kPiece));
      const ssize_t n = ::copy_file_range(from.fd(), &in, fd, nullptr, piece, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // not supported between these files, or the source ended: read it
      length -= std::uint64_t(n);
    }
    std::vector<std::uint8_t> buffer;
    // Takes over where the kernel copy stopped: with 2.5 MiB asked and 1 MiB already copied, it
    // starts at offset + 1 MiB and reads pieces of 1 MiB and 0.5 MiB.
    for (std::uint64_t at = std::uint64_t(in); length > 0;) {
      buffer.resize(std::size_t(std::min<std::uint64_t>(length, kPiece)));
      if (!from.read_at(at, buffer)) throw_end_of_data();
      write_fd_bytes(fd, buffer);
      at += buffer.size();
      length -= buffer.size();
    }
    if (::fsync(fd) != 0) throw_system_error(errno);
  });
}

FileHandle::FileHandle(const std::string& path, Mode mode) {
  // Opened without waiting (a pipe's open would block until a writer came),
  // then used in blocking mode on regular files only.
  fd_ = ::open(path.c_str(), (mode == Mode::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw_system_error(errno);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // close may overwrite errno, so the cause is kept first.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw_system_error(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw AudioError(kNotRegularFileText);
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t FileHandle::length() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw_system_error(errno);
  return std::uint64_t(st.st_size);
}

bool FileHandle::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno);
    }
    // pread gives 0 at the end of the file; out may already hold the bytes that came before it.
    if (n == 0) return false;
    done += std::size_t(n);
  }
  return true;
}

void FileHandle::write_at(std::uint64_t offset, std::span<const std::uint8_t> data) const {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno);
    }
    done += std::size_t(n);
  }
}

void FileHandle::truncate(std::uint64_t length) const {
  if (::ftruncate(fd_, off_t(length)) != 0) throw_system_error(errno);
}

std::unique_ptr<FileHandle> open_for_metadata_write(const std::string& path) {
  auto refused = [&](const AudioError& e) {
    return AudioError(fmt::format("No write permission for file '{}': {}", path, e.what()));
  };
  std::unique_ptr<FileHandle> f;
  try {
    f = std::make_unique<FileHandle>(path, FileHandle::Mode::ReadWrite);
  } catch (const FileSystemError& e) {
    // Only these codes are reported as refused permission; a missing file, for one, keeps its own
    // error.
    if (e.code() == EACCES || e.code() == EPERM || e.code() == EROFS) throw refused(e);
    throw;
  }
  // Setting the length it already has proves the file may be changed.
  const std::uint64_t length = f->length();
  try {
    f->truncate(length);
  } catch (const AudioError& e) {
    // Unlike at open, any failure to set the length counts as a refusal.
    throw refused(e);
  }
  return f;
}

}  // namespace orvane::audio
