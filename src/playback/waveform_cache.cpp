/*
 * Keeps finished outlines under a key of path, file stamp and trim settings, so that a file whose
 * stamp has changed no longer matches its old entry. The list runs from most to least recently
 * used, and the mutex guards each access to it.
 */
#include "playback/waveform_cache.h"

#include <sys/stat.h>

namespace orvane::playback {

namespace {
__int128 nanoseconds(const timespec& t) {
  const __int128 ns = __int128(t.tv_sec) * 1000000000 + t.tv_nsec;
  return ns < 0 ? 0 : ns;
}
}  // namespace

std::optional<FileStamp> stamp_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.size = std::uint64_t(st.st_size);
  s.modified_ns = nanoseconds(st.st_mtim);
  s.device = std::uint64_t(st.st_dev);
  s.inode = std::uint64_t(st.st_ino);
  // The change time moves even when a program sets the modification time back.
  s.changed_ns = nanoseconds(st.st_ctim);
  return s;
}

bool waveform_cache_key_eq(const WaveformKey& a, const WaveformKey& b) {
  if (!(a.stamp == b.stamp) || a.path != b.path) return false;
  if (a.trim.has_value() != b.trim.has_value()) return false;
  if (!a.trim) return true;
  return a.trim->threshold_db == b.trim->threshold_db && a.trim->gaps == b.trim->gaps &&
         a.trim->pad == b.trim->pad;
}

std::optional<Waveform> WaveformCache::find(const WaveformKey& key) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!waveform_cache_key_eq(it->key, key)) continue;
    // Relinks the hit at the front without copying it, so that eviction at the back takes the
    // entry unused longest.
    entries_.splice(entries_.begin(), entries_, it);
    return *entries_.front().waveform;
  }
  return std::nullopt;
}

void WaveformCache::insert(WaveformKey key, std::shared_ptr<const Waveform> waveform) {
  std::lock_guard lock(mutex_);
  // An equal key is not looked for; find meets the newer entry first.
  entries_.push_front({std::move(key), std::move(waveform)});
  while (entries_.size() > kCapacity) entries_.pop_back();
}

std::size_t WaveformCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace orvane::playback
