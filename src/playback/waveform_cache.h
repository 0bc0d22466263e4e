// The cache of the 50 most recently used waveforms. An entry is found only
// for the same path, the same trim settings and the same file on disk: its
// size, modification time, and also its identity (device and inode) and
// status-change time, so that a file replaced by another of the same size
// and modification time (a copy that keeps the time, a rename over it) is
// decoded anew rather than answered from the old entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "playback/peak_builder.h"

namespace orvane::playback {

struct FileStamp {
  std::uint64_t size = 0;
  __int128 modified_ns = 0;  // since 1970; 0 when before it or unknown
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  __int128 changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at path, following symbolic links; none when its
// status cannot be read.
std::optional<FileStamp> stamp_file(const std::string& path);

struct WaveformKey {
  std::string path;  // compared byte for byte
  FileStamp stamp;
  std::optional<TrimRequest> trim;
};

// Same path bytes, same stamp, and both without trim or both with the same
// settings (numbers compared as numbers, so -0 equals 0).
bool waveform_cache_key_eq(const WaveformKey& a, const WaveformKey& b);

class WaveformCache {
 public:
  static constexpr std::size_t kCapacity = 50;

  // A hit moves its entry to the front and answers a copy.
  std::optional<Waveform> find(const WaveformKey& key);
  // Puts the entry at the front; the least recently used beyond the
  // capacity leave.
  void insert(WaveformKey key, std::shared_ptr<const Waveform> waveform);
  std::size_t size() const;

 private:
  struct Entry {
    WaveformKey key;
    std::shared_ptr<const Waveform> waveform;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
};

}  // namespace orvane::playback
