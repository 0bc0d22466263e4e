// Plain file access for the audio layer: whole-file writes that never follow
// a planted symbolic link, exclusive creation of temporary files, and a small
// read-only/read-write handle with exact positioned reads. Errors are thrown
// as AudioError with the system's text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace orvane::audio {

// Writes the bytes as the whole content of the file (created or truncated);
// a symbolic link at the path is refused, not followed.
void write_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
// The same with the content given in pieces, written one after another.
void write_file_pieces(const std::string& path,
                       std::span<const std::span<const std::uint8_t>> pieces);
// Creates a new file that must not exist yet (O_EXCL, no link followed) and
// writes the bytes into it. Throws with errno EEXIST when the name is taken.
void write_new_file_bytes(const std::string& path, std::span<const std::uint8_t> bytes);
// The whole content of a file.
std::vector<std::uint8_t> read_file_bytes(const std::string& path);
// Writes all the bytes at the open descriptor's position.
void write_fd_bytes(int fd, std::span<const std::uint8_t> bytes);

class FileHandle;
// Writes `head` then `length` bytes of `from` starting at `offset` as the
// whole content of the file at `path` (created or truncated; a symbolic link
// there is refused) and flushes it to disk. The range is copied in pieces of
// at most 1 MiB (or by the kernel), never held whole; a source that ends
// first is "failed to fill whole buffer".
void write_file_with_range(const std::string& path, std::span<const std::uint8_t> head, const FileHandle& from,
                           std::uint64_t offset, std::uint64_t length);
// Opens a file read-write for a metadata writer and proves it may be
// changed; a refusal of the rights is "No write permission for file '{}': {}".
std::unique_ptr<FileHandle> open_for_metadata_write(const std::string& path);

// An open file descriptor closed on destruction.
class FileHandle {
 public:
  enum class Mode { Read, ReadWrite };
  FileHandle(const std::string& path, Mode mode);
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  std::uint64_t length() const;
  // Reads exactly out.size() bytes at offset; false at an early end of file.
  bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> data) const;
  void truncate(std::uint64_t length) const;

 private:
  int fd_ = -1;
};

}  // namespace orvane::audio
