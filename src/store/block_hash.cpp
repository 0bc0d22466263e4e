/*
 * Mixes a size and time, as passed in, with the lengths and sampled bytes of a file and its split
 * partners into one 16-byte value. All of it goes through a single XXH3 state in a fixed order:
 * the two numbers, the file itself, then each partner as registered_split_partners lists them. A
 * file that can't be opened, isn't regular or ends too early makes the whole result none, never a
 * hash of part of the set.
 */
#include "store/block_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <memory>

#include "store/file_signature.h"

namespace orvane::store {

namespace {

struct HashState {
  XXH3_state_t* state = XXH3_createState();
  ~HashState() { XXH3_freeState(state); }
  void add(const void* data, std::size_t n) { XXH3_128bits_update(state, data, n); }
  // Low byte first on any machine, so saved hashes stay comparable: 258 goes in as 2, 1 and six
  // zeros.
  void add_number(std::uint64_t v) {
    std::uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(v >> (8 * i));
    add(le, sizeof le);
  }
};

// pread may return fewer bytes than asked, so the loop goes on from there; reaching the end of the
// file early is a failure.
bool read_exactly(int fd, std::uint8_t* out, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool add_file(HashState& h, const std::filesystem::path& path, std::vector<std::uint8_t>& buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    const auto length = static_cast<std::uint64_t>(st.st_size);
    h.add_number(length);
    const std::uint64_t block = kHashedBlockBytes;
    if (length <= 3 * block) {
      buffer.resize(static_cast<std::size_t>(length));
      ok = read_exactly(fd, buffer.data(), buffer.size(), 0);
      if (ok) h.add(buffer.data(), buffer.size());
    } else {
      buffer.resize(kHashedBlockBytes);
      // Above 192 KiB the three blocks can't overlap: a file of 256 KiB is read at 0, 96 and 192
      // KiB.
      for (const std::uint64_t at : {std::uint64_t{0}, (length - block) / 2, length - block}) {
        ok = ok && read_exactly(fd, buffer.data(), buffer.size(), at);
        if (ok) h.add(buffer.data(), buffer.size());
      }
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> block_hash(const std::filesystem::path& path, std::uint64_t size,
                                                    std::int64_t mtime_ns) {
  HashState h;
  if (!h.state || XXH3_128bits_reset(h.state) != XXH_OK) return std::nullopt;
  h.add_number(size);
  h.add_number(static_cast<std::uint64_t>(mtime_ns));
  std::vector<std::uint8_t> buffer;
  if (!add_file(h, path, buffer)) return std::nullopt;
  for (const auto& partner : store::registered_split_partners(path))
    if (!add_file(h, partner, buffer)) return std::nullopt;
  const XXH128_hash_t digest = XXH3_128bits_digest(h.state);
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, digest);
  return std::vector<std::uint8_t>(canonical.digest, canonical.digest + sizeof canonical.digest);
}

}  // namespace orvane::store
