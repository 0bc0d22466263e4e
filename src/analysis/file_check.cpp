/*
 * Fills one signature slot per record in parallel, leaving the slot empty for a record flagged
 * with an invalid path or lying on an offline volume.
 */
#include "analysis/file_check.h"

#include <tbb/parallel_for.h>

#include "platform/volumes.h"

namespace orvane::analysis {

std::vector<std::optional<store::FileSignature>> check_file_consumer(std::span<const records::FileRecord> records) {
  std::vector<std::optional<store::FileSignature>> out(records.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.size(), 256),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const auto& record = records[i];
                        if (record.algorithms.contains(records::Algorithm::InvalidPath)) continue;
                        if (platform::volume_offline(record.path)) continue;
                        // Each index belongs to exactly one block, so the workers write separate
                        // slots of the presized vector without a lock.
                        out[i] = store::file_signature(std::filesystem::path(records::disk_path(record)));
                      }
                    });
  return out;
}

}  // namespace orvane::analysis
