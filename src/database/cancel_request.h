// The user's request to stop: raised by `cancel_search` and the assistant's
// cancel tool, read by long runs that stop between items (the removal of
// version 1.x data here, the metadata search in processing).
#pragma once

#include <atomic>

namespace orvane::database {

inline std::atomic<bool> CANCEL_REQUESTED{false};

}  // namespace orvane::database
