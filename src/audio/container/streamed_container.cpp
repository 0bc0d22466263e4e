#include "audio/container/streamed_container.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "audio/audio_error.h"
#include "audio/io/mapped_file.h"
#include "audio/text_util.h"

namespace orvane::audio {

std::uint64_t StreamChunk::size() const {
  std::uint64_t n = 0;
  for (auto p : parts) n += p.size();
  return n;
}

namespace {

constexpr std::size_t kMaxIov = 512;
// Slices of the source shorter than this are written from memory.
constexpr std::size_t kKernelCopyMin = 1 << 20;

class Output {
 public:
  Output(const std::string& path, const ContainerSource& source) : source_(source) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) throw_system_error(errno);
    if (source.mapping && !source.path.empty()) src_fd_ = ::open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
    if (src_fd_ >= 0) ::close(src_fd_);
  }

  void add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (auto offset = source_offset(bytes)) {
      flush();
      copy_from_source(*offset, bytes);
      return;
    }
    iov_.push_back({const_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    if (iov_.size() == kMaxIov) flush();
  }

  void flush() {
    std::size_t i = 0;
    while (i < iov_.size()) {
      ssize_t n = ::writev(fd_, iov_.data() + i, int(iov_.size() - i));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw_system_error(errno);
      }
      std::size_t done = std::size_t(n);
      while (i < iov_.size() && done >= iov_[i].iov_len) done -= iov_[i++].iov_len;
      if (i < iov_.size()) {
        iov_[i].iov_base = static_cast<std::uint8_t*>(iov_[i].iov_base) + done;
        iov_[i].iov_len -= done;
      }
    }
    iov_.clear();
  }

  void finish() {
    flush();
    if (::fsync(fd_) != 0) throw_system_error(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_system_error(errno);
  }

 private:
  std::optional<std::uint64_t> source_offset(std::span<const std::uint8_t> bytes) const {
    if (src_fd_ < 0 || bytes.size() < kKernelCopyMin) return std::nullopt;
    auto all = source_.mapping->bytes();
    if (bytes.data() < all.data() || bytes.data() + bytes.size() > all.data() + all.size()) return std::nullopt;
    return std::uint64_t(bytes.data() - all.data());
  }

  void copy_from_source(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    loff_t in = loff_t(offset);
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::copy_file_range(src_fd_, &in, fd_, nullptr, left, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // not supported here, or the source shrank: write from memory
      left -= std::size_t(n);
    }
    if (left > 0) {
      iov_.push_back({const_cast<std::uint8_t*>(bytes.data() + (bytes.size() - left)), left});
      flush();
    }
  }

  const ContainerSource& source_;
  int fd_ = -1;
  int src_fd_ = -1;
  std::vector<iovec> iov_;
};

}  // namespace

void write_container_file(const std::string& path, const ChunkId& magic, const ChunkId& form_type,
                          const std::vector<StreamChunk>& chunks, bool big_endian, const ContainerSource& source) {
  std::uint64_t body_len = 0;
  for (const auto& c : chunks) {
    std::uint64_t n = c.size();
    if (n > 0xFFFFFFFFull) throw AudioError("Container too large");
    body_len += 8 + n + (n & 1);
  }
  if (4 + body_len > 0xFFFFFFFFull) throw AudioError("Container too large");

  auto put32 = [&](std::uint8_t* p, std::uint32_t v) { big_endian ? put_be32(p, v) : put_le32(p, v); };
  std::vector<std::uint8_t> headers(12 + 8 * chunks.size());
  static const std::uint8_t kPad = 0;
  std::uint8_t* h = headers.data();
  std::memcpy(h, magic.data(), 4);
  put32(h + 4, std::uint32_t(4 + body_len));
  std::memcpy(h + 8, form_type.data(), 4);

  Output out(path, source);
  out.add({h, 12});
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    std::uint8_t* ch = h + 12 + 8 * i;
    const std::uint64_t n = chunks[i].size();
    std::memcpy(ch, chunks[i].id.data(), 4);
    put32(ch + 4, std::uint32_t(n));
    out.add({ch, 8});
    for (auto part : chunks[i].parts) out.add(part);
    if (n & 1) out.add({&kPad, 1});
  }
  out.finish();
}

}  // namespace orvane::audio
