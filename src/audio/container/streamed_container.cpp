/*
 * Lays out a chunked container, computing every size first and then writing the file front to back
 * without seeking. write_container_file sums the chunk bodies and builds all headers in one block
 * before it opens the output, so a container beyond 32-bit sizes fails before the path is
 * truncated. Output then queues memory pieces for writev, while ranges of the source file are
 * copied directly after the queue is emptied. The queue holds pointers, so the headers and chunk
 * bodies must stay in place until a flush. Only finish() completes the file; the destructor just
 * closes the descriptor.
 */
#include "audio/container/streamed_container.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/io/mapped_file.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace {

// writev refuses a list longer than the system's limit (1024 on Linux), so the queue is flushed
// when it reaches this many pieces.
constexpr std::size_t kMaxIov = 512;
// Source bytes fewer than this are written from memory.
constexpr std::size_t kKernelCopyMin = 1 << 20;
// Small writes (headers, streamed samples) are gathered up to this much.
constexpr std::size_t kGather = 1 << 20;
// The disk writes of every this many bytes written are started at once, so
// the final flush to disk mostly finds them done: writing and flushing
// overlap instead of following each other.
constexpr std::uint64_t kWriteBehind = std::uint64_t(32) << 20;

// Appends to the file at its current offset through iov_, a queue of pointers in output order.
// Streamed bytes live in gather_ and are referenced from the same queue, so both are cleared
// together and order is kept. An object destroyed without finish() drops whatever is still queued.
class Output {
 public:
  Output(const std::string& path, const ContainerSource& source) : source_(source) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw_system_error(errno);
  }
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Bytes that stay alive until the next flush (or the end).
  void add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    // A large slice of the mapped source becomes a file range, so the kernel can copy it without
    // its pages being read through the mapping.
    if (auto offset = mapped_offset(bytes)) {
      copy_range(*offset, bytes.size());
      return;
    }
    iov_.push_back({const_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (iov_.size() == kMaxIov) flush();
  }

  // Bytes that are gone after the call: copied into the gather buffer.
  void add_transient(std::span<const std::uint8_t> bytes) {
    // Flushing before the buffer would pass kGather keeps gather_ within its reserved capacity. A
    // reallocation would leave the queued pointers into it dangling.
    if (gather_.size() + bytes.size() > kGather) flush();
    if (bytes.size() >= kGather) {
      // A piece this large skips the gather buffer. The flush right after is required, because the
      // caller's bytes may be gone once this returns.
      add(bytes);
      flush();
      return;
    }
    if (gather_.empty()) gather_.reserve(kGather);
    const std::size_t at = gather_.size();
    gather_.insert(gather_.end(), bytes.begin(), bytes.end());
    iov_.push_back({gather_.data() + at, bytes.size()});
    if (iov_.size() == kMaxIov) flush();
  }

  // `length` bytes of the source file from `offset`.
  void copy_range(std::uint64_t offset, std::uint64_t length) {
    // The copy below writes at the descriptor's offset, so everything queued earlier has to reach
    // the file first.
    flush();
    if (length >= kKernelCopyMin) {
      loff_t in = loff_t(offset);
      while (length > 0) {
        // A piece is at most 32 MiB, so wrote() runs between pieces and can start disk writes: a
        // 100 MiB range takes at least four calls.
        const std::size_t piece = std::size_t(std::min(length, kWriteBehind));
        const ssize_t n = ::copy_file_range(source_.fd, &in, fd_, nullptr, piece, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here, or the source shrank: read it
        length -= std::uint64_t(n);
        wrote(std::uint64_t(n));
      }
      // The kernel advanced `in` by what it copied, so the read loop resumes there with the
      // remaining length. If the source really ended early, read_source throws.
      offset = std::uint64_t(in);
    }
    std::vector<std::uint8_t> buffer;
    while (length > 0) {
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(length, kGather));
      buffer.resize(piece);
      read_source(offset, buffer);
      write_all(buffer);
      offset += piece;
      length -= piece;
    }
  }

  void flush() {
    std::size_t i = 0;
    while (i < iov_.size()) {
      const ssize_t n = ::writev(fd_, iov_.data() + i, int(iov_.size() - i));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_system_error(errno);
      }
      wrote(std::uint64_t(n));
      // writev may stop inside a piece. With pieces of 12 and 8 bytes and n = 15, the first is
      // passed over, done becomes 3, and the second is shortened to its last 5 bytes for the next
      // round.
      std::size_t done = std::size_t(n);
      while (i < iov_.size() && done >= iov_[i].iov_len) done -= iov_[i++].iov_len;
      if (i < iov_.size()) {
        iov_[i].iov_base = static_cast<std::uint8_t*>(iov_[i].iov_base) + done;
        iov_[i].iov_len -= done;
      }
    }
    iov_.clear();
    gather_.clear();
  }

  // Flushed to disk before it is closed: the staged file later replaces its
  // original, and must not be empty after a power loss.
  void finish() {
    flush();
    if (::fsync(fd_) != 0) throw_system_error(errno);
    const int fd = fd_;
    // Cleared before the close, so the destructor can't close the same number again when close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) throw_system_error(errno);
  }

 private:
  std::optional<std::uint64_t> mapped_offset(std::span<const std::uint8_t> bytes) const {
    // Without a descriptor or a mapping, or below 1 MiB, the slice is written from memory; one
    // extra system call per small slice would cost more than it saves.
    if (source_.fd < 0 || !source_.mapping || bytes.size() < kKernelCopyMin) return std::nullopt;
    auto all = source_.mapping->bytes();
    if (bytes.data() < all.data() || bytes.data() + bytes.size() > all.data() + all.size()) return std::nullopt;
    return std::uint64_t(bytes.data() - all.data());
  }

  void read_source(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(source_.fd, out.data() + done, out.size() - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw_system_error(errno);
      if (n == 0) throw_end_of_data();
      done += std::size_t(n);
    }
  }

  // Counts bytes that reached the file and, once 32 MiB have gathered since started_, asks the
  // kernel to begin writing that range. This doesn't wait for the disk, so the fsync in finish()
  // is still needed.
  void wrote(std::uint64_t n) {
    written_ += n;
    if (written_ - started_ < kWriteBehind) return;
#ifdef __linux__
    ::sync_file_range(fd_, off64_t(started_), off64_t(written_ - started_), SYNC_FILE_RANGE_WRITE);
#endif
    started_ = written_;
  }

  void write_all(std::span<const std::uint8_t> bytes) {
    iov_.push_back({const_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    flush();
  }

  const ContainerSource& source_;
  int fd_ = -1;
  std::vector<iovec> iov_;
  std::vector<std::uint8_t> gather_;
  std::uint64_t written_ = 0;  // bytes written so far
  std::uint64_t started_ = 0;  // bytes whose disk writes are started
};

// Must count the same parts that write_container_file emits for the chunk, since the result goes
// into the header ahead of the body.
std::uint64_t body_size(const StreamChunk& c, std::uint64_t sample_bytes) {
  std::uint64_t n = c.owned.size() + c.source_length + (c.samples ? sample_bytes : 0);
  for (auto p : c.parts) n += p.size();
  return n;
}

}  // namespace

void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<StreamChunk>& chunks, bool big_endian, const ContainerSource& source,
                          const ContainerOptions& options) {
  std::uint64_t body_len = 0;
  std::vector<std::uint64_t> sizes;
  sizes.reserve(chunks.size());
  for (const auto& c : chunks) {
    const std::uint64_t n = body_size(c, options.sample_bytes);
    if (n > 0xFFFFFFFFull) throw AudioError(options.chunk_too_large);
    sizes.push_back(n);
    // Eight header bytes, the body and a pad byte when its length is odd: a 13-byte body adds 8 +
    // 13 + 1 = 22, though its size field says 13.
    body_len += 8 + n + (n & 1);
  }
  if (4 + body_len > 0xFFFFFFFFull) throw AudioError(options.file_too_large);

  auto put32 = [&](std::uint8_t* p, std::uint32_t v) { big_endian ? put_be32(p, v) : put_le32(p, v); };
  // Sized once and never grown, because the output queue points into it. kPad is static for the
  // same reason.
  std::vector<std::uint8_t> headers(12 + 8 * chunks.size());
  static const std::uint8_t kPad = 0;
  std::uint8_t* h = headers.data();
  std::memcpy(h, magic.data(), 4);
  // The size field covers the form type and the chunks but not the first 8 bytes: a single 13-byte
  // chunk gives 4 + 22 = 26 in a file of 34 bytes.
  put32(h + 4, std::uint32_t(4 + body_len));
  std::memcpy(h + 8, form_type.data(), 4);

  Output out(path, source);
  out.add({h, 12});
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const StreamChunk& c = chunks[i];
    std::uint8_t* ch = h + 12 + 8 * i;
    std::memcpy(ch, c.id.data(), 4);
    put32(ch + 4, std::uint32_t(sizes[i]));
    out.add({ch, 8});
    out.add(c.owned);
    for (auto part : c.parts) out.add(part);
    if (c.source_length > 0) out.copy_range(c.source_offset, c.source_length);
    if (c.samples) {
      std::uint64_t written = 0;
      if (options.produce_samples)
        options.produce_samples([&](std::span<const std::uint8_t> bytes) {
          written += bytes.size();
          out.add_transient(bytes);
        });
      // The header already carries the announced length, so any other count would shift every
      // later chunk. Without a producer the count stays 0, which passes only when sample_bytes is
      // 0.
      if (written != options.sample_bytes) throw AudioError(options.wrong_sample_length);
    }
    if (sizes[i] & 1) out.add({&kPad, 1});
  }
  out.finish();
}

}  // namespace orvane::audio
