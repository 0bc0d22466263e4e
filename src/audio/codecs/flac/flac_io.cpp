/*
 * Gives libFLAC stdio-like access to a FlacIo, which is passed as the opaque handle. The callbacks
 * keep their place in pos and use pread and pwrite, so the descriptor's own offset is neither used
 * nor moved. A negative fd selects the memory view, which can be read but not written. read_at
 * leaves pos alone and can be mixed with the callbacks.
 */
#include "audio/codecs/flac/flac_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio_error.h"

namespace orvane::audio {

namespace {

FlacIo& io_of(FLAC__IOHandle h) { return *static_cast<FlacIo*>(h); }

std::size_t read_cb(void* ptr, std::size_t size, std::size_t nmemb, FLAC__IOHandle h) {
  FlacIo& io = io_of(h);
  if (size == 0 || nmemb == 0) return 0;
  const std::uint64_t want = std::uint64_t(size) * nmemb;
  const std::uint64_t left = io.pos < io.size ? io.size - io.pos : 0;
  std::uint64_t n = std::min(want, left);
  // Only whole items count, as with fread: with 10 bytes left, a request for three 4-byte items
  // takes 8 bytes and returns 2.
  n -= n % size;
  if (io.fd < 0) {
    if (n) std::memcpy(ptr, io.memory.data() + io.pos, std::size_t(n));
  } else {
    std::size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(io.fd, static_cast<char*>(ptr) + done, std::size_t(n) - done,
                          off_t(io.pos + done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += std::size_t(r);
    }
    // A short read may end inside an item. Its bytes are not counted, so pos stays at the start of
    // that item.
    n = done - done % size;
  }
  io.pos += n;
  // A read ending exactly at the last byte leaves eof clear; asking for more sets it, and a
  // successful seek clears it.
  if (n < want) io.eof = true;
  return std::size_t(n / size);
}

std::size_t write_cb(const void* ptr, std::size_t size, std::size_t nmemb, FLAC__IOHandle h) {
  FlacIo& io = io_of(h);
  if (io.fd < 0 || size == 0 || nmemb == 0) return 0;
  const std::size_t n = size * nmemb;
  std::size_t done = 0;
  while (done < n) {
    ssize_t w =
        ::pwrite(io.fd, static_cast<const char*>(ptr) + done, n - done, off_t(io.pos + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += std::size_t(w);
  }
  io.pos += done;
  // Writing past the end grows size, so later reads and SEEK_END see the new data.
  if (io.pos > io.size) io.size = io.pos;
  return done / size;
}

int seek_cb(FLAC__IOHandle h, FLAC__int64 offset, int whence) {
  FlacIo& io = io_of(h);
  FLAC__int64 base = 0;
  if (whence == SEEK_CUR)
    base = FLAC__int64(io.pos);
  else if (whence == SEEK_END)
    base = FLAC__int64(io.size);
  else if (whence != SEEK_SET)
    return -1;
  if ((offset < 0 && -offset > base) || (offset > 0 && offset > INT64_MAX - base)) return -1;
  // A position beyond size is accepted: a read there returns 0 and sets eof.
  io.pos = std::uint64_t(base + offset);
  io.eof = false;
  return 0;
}

FLAC__int64 tell_cb(FLAC__IOHandle h) { return FLAC__int64(io_of(h).pos); }

int eof_cb(FLAC__IOHandle h) { return io_of(h).eof ? 1 : 0; }

}  // namespace

FlacIo FlacIo::over_memory(ByteView bytes) {
  FlacIo io;
  io.memory = bytes;
  io.size = bytes.size();
  return io;
}

FlacIo FlacIo::over_file(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw_system_error(errno);
  FlacIo io;
  io.fd = fd;
  io.size = std::uint64_t(st.st_size);
  return io;
}

bool FlacIo::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  // Subtracting after the first test avoids the wraparound that offset + out.size() could have.
  if (offset > size || size - offset < out.size()) return false;
  if (fd < 0) {
    if (!out.empty()) std::memcpy(out.data(), memory.data() + offset, out.size());
    return true;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t r = ::pread(fd, out.data() + done, out.size() - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw_system_error(errno);
    // The file may have become shorter since size was taken; without this return the loop would
    // not end.
    if (r == 0) return false;
    done += std::size_t(r);
  }
  return true;
}

FLAC__IOCallbacks flac_io_callbacks() {
  FLAC__IOCallbacks cb{};
  cb.read = read_cb;
  cb.write = write_cb;
  cb.seek = seek_cb;
  cb.tell = tell_cb;
  cb.eof = eof_cb;
  cb.close = nullptr;
  return cb;
}

}  // namespace orvane::audio
