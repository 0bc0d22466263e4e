/*
 * Shares a list of files among pool workers: each takes the next position under a lock, analyses
 * that file and sends its outcome before taking another, until the list is used up.
 */
#include "analysis/fingerprint_batch.h"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <mutex>

namespace orvane::analysis {

namespace {

struct SharedList {
  std::mutex mutex;
  std::size_t next = 0;
  const std::vector<fs::path>* files = nullptr;

  // The next position, or false when every file was taken.
  bool take(std::size_t& position) {
    std::lock_guard lock(mutex);
    if (next >= files->size()) return false;
    position = next++;
    return true;
  }
};

void fingerprint_worker(SharedList& list, const std::atomic<bool>& cancel, const FingerprintConfig& config,
                        const FileAudioSender& send) {
  std::size_t position = 0;
  while (list.take(position)) {
    // Starts out cancelled, so a set flag still yields one result per position and the list is
    // drained to its end.
    FileAudioResult result{position, AnalysisCancelled{}};
    if (!cancel.load()) result.outcome = fingerprint_file((*list.files)[position], cancel, config);
    send(std::move(result));  // a receiver that is gone drops it
  }
}

}  // namespace

void fingerprint_batch_task(const std::vector<fs::path>& files, const std::atomic<bool>& cancel,
                            const FileAudioSender& send) {
  const FingerprintConfig config;
  SharedList list;
  list.files = &files;
  // An empty batch gives zero workers and returns at once; three files with eight threads
  // available start three.
  const int workers =
      static_cast<int>(std::min<std::size_t>(files.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency())));
  tbb::parallel_for(0, workers, 1, [&](int) { fingerprint_worker(list, cancel, config, send); });
}

}  // namespace orvane::analysis
