// A whole file mapped read-only into memory, unmapped and closed on
// destruction. An empty file maps to an empty view. Only regular files are
// mapped. A file that shrinks while mapped reads as zeros past its new end
// and is recorded as changed (see mapping_faults.h), instead of faulting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace orvane::audio {

class FileHandle;

class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  // Maps a file already open; the handle stays open and may be closed after.
  explicit MappedFile(const FileHandle& file);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  // Drops the pages of [offset, offset+length) from this process's memory
  // once they have been read (the page cache keeps them); whole pages only.
  void release(std::size_t offset, std::size_t length) const;
  // Tells the kernel the range will be read front to back soon.
  void will_read(std::size_t offset, std::size_t length) const;

  // Called with the descriptor right after a file is mapped (tests change
  // the file under the mapping here).
  static std::function<void(int)>& after_map_for_testing();

 private:
  void map(int fd);
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int watch_slot_ = -1;
};

}  // namespace orvane::audio
