/*
 * Holds the process's one probe in a function-local static, empty until set and read without a
 * lock.
 */
#include "processing/checkpoint.h"

namespace orvane::processing {

namespace {
CheckpointProbe& probe() {
  static CheckpointProbe p;
  return p;
}
}  // namespace

void checkpoint(std::string_view where) {
  if (auto& p = probe()) p(where);
}

void set_checkpoint_probe(CheckpointProbe p) { probe() = std::move(p); }

}  // namespace orvane::processing
