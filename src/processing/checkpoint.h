// Named points between the file and database operations of a processing run.
// A run passes them in order; tests install a probe to stop the process at
// one of them and check what a crash there would leave behind.
#pragma once

#include <functional>
#include <string_view>

namespace orvane::processing {

using CheckpointProbe = std::function<void(std::string_view where)>;

// Calls the installed probe, if any.
void checkpoint(std::string_view where);
// Installs the probe (an empty one removes it). Not thread-safe: install
// before a run starts.
void set_checkpoint_probe(CheckpointProbe probe);

}  // namespace orvane::processing
