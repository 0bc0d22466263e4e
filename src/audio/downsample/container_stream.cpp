/*
 * Writes a chunked container through one 1 MiB buffer, taking copied ranges from a FileHandle.
 * Chunk sizes are worked out and checked before the output is opened, so an oversized plan leaves
 * the path untouched. Each chunk then passes through BufferedOut as header, head, copied range,
 * streamed samples and pad byte. close() must be reached for the file to be complete, since the
 * destructor drops buffered bytes.
 */
#include "audio/downsample/container_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio/audio_error.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace {

constexpr std::size_t kBuffer = 1 << 20;

// Appends bytes to a file through a buffer of kBuffer bytes.
class BufferedOut {
 public:
  explicit BufferedOut(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw_system_error(errno);
    buffer_.reserve(kBuffer);
  }
  ~BufferedOut() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Keeps the buffer within its reserved size and the bytes in order: 1,000,000 buffered plus
  // 100,000 new exceeds 1,048,576, so the old bytes are written first and the new ones buffered. A
  // piece of kBuffer or more finds the buffer empty at this point and goes straight to the file.
  void put(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kBuffer) flush();
    if (bytes.size() >= kBuffer) write_all(bytes);
    else buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
  // Flushed to disk before it is closed: the staged file later replaces its
  // original, and must not be empty after a power loss.
  void close() {
    flush();
    if (::fsync(fd_) != 0) throw_system_error(errno);
    const int fd = fd_;
    // Cleared before closing so that the destructor doesn't close the descriptor a second time.
    fd_ = -1;
    if (::close(fd) != 0) throw_system_error(errno);
  }

 private:
  void flush() {
    write_all(buffer_);
    buffer_.clear();
  }
  void write_all(std::span<const std::uint8_t> bytes) {
    // write may accept only part of the bytes, so the loop continues from `done`, and an
    // interrupted call is repeated.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_system_error(errno);
      }
      done += std::size_t(n);
    }
  }
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
};

void put32(std::uint8_t* p, std::uint32_t v, bool big_endian) {
  if (big_endian) put_be32(p, v);
  else put_le32(p, v);
}

}  // namespace

void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<PlannedChunk>& chunks, bool big_endian, const FileHandle& source,
                          std::uint64_t sample_bytes, const SampleProducer& produce_samples) {
  std::uint64_t body_len = 0;
  std::vector<std::uint64_t> sizes;
  for (const auto& c : chunks) {
    const std::uint64_t size = c.head.size() + c.copy_length + (c.samples ? sample_bytes : 0);
    if (size > 0xFFFFFFFFull) throw AudioError("Converted chunk is too large for its container (4 GiB)");
    sizes.push_back(size);
    // The pad byte counts toward the container but not toward the chunk's own size: a 5-byte body
    // adds 8 + 5 + 1 = 14.
    body_len += 8 + size + (size & 1);
  }
  if (4 + body_len > 0xFFFFFFFFull) throw AudioError("Converted file is too large for its container (4 GiB)");

  BufferedOut out(path);
  std::uint8_t header[12];
  std::memcpy(header, magic.data(), 4);
  put32(header + 4, static_cast<std::uint32_t>(4 + body_len), big_endian);
  std::memcpy(header + 8, form_type.data(), 4);
  out.put(header);
  std::vector<std::uint8_t> copy_buffer;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    std::uint8_t h[8];
    std::memcpy(h, c.id.data(), 4);
    put32(h + 4, static_cast<std::uint32_t>(sizes[i]), big_endian);
    out.put(h);
    out.put(c.head);
    for (std::uint64_t done = 0; done < c.copy_length;) {
      // A range of 2.5 MiB is read as 1 MiB, 1 MiB and 512 KiB, so memory use doesn't grow with
      // its length.
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, c.copy_length - done));
      copy_buffer.resize(piece);
      if (!source.read_at(c.copy_offset + done, copy_buffer)) throw_end_of_data();
      out.put(copy_buffer);
      done += piece;
    }
    if (c.samples) {
      std::uint64_t written = 0;
      produce_samples([&](std::span<const std::uint8_t> bytes) {
        written += bytes.size();
        out.put(bytes);
      });
      // The size in the chunk header was written before the samples, so a producer giving another
      // count would leave the header wrong.
      if (written != sample_bytes) throw AudioError("Resampled data has an unexpected length");
    }
    if (sizes[i] & 1) out.put(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\0"), 1));
  }
  out.close();
}

}  // namespace orvane::audio
