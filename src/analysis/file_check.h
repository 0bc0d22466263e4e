// The file check that comes before any audio is read or saved analysis is
// reused: every record of a search gets its file's signature now, or an
// empty slot when its file is known to be missing or lies on a drive that is
// not connected (such a file is neither read nor looked up this run).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "store/file_signature.h"
#include "records/file_record.h"

namespace orvane::analysis {

// One entry per record, in the records' order; runs on the work pool.
std::vector<std::optional<store::FileSignature>> check_file_consumer(std::span<const records::FileRecord> records);

}  // namespace orvane::analysis
