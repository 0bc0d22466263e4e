// Background maintenance of the store: while no search and no transfer runs,
// gives free pages back to the file system in small steps (incremental
// vacuum) every 20 seconds, then folds the write-ahead log into the file.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/events.h"

namespace orvane::store {

// One pass: steps of up to 1024 pages 20 ms apart until nothing is free, the
// store is closed or not in incremental mode, or a search or transfer
// starts. Answers the pages given back (and logs them when any).
std::uint64_t run_maintenance_pass(const core::AppHandle& app,
                                   std::chrono::milliseconds step_pause = std::chrono::milliseconds(20));
// Runs passes 20 s apart forever; the setup sequence starts it once.
[[noreturn]] void run_orvan_maintenance(core::AppHandle app);
// Starts run_orvan_maintenance on a detached thread.
void start_orvan_maintenance(const core::AppHandle& app);

}  // namespace orvane::store
