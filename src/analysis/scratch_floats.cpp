#include "analysis/scratch_floats.h"

#include <cstddef>
#include <utility>

namespace orvane::analysis {

namespace {

// At most this many buffers are kept per thread, none larger than 1 MB.
constexpr std::size_t kKept = 16;
constexpr std::size_t kLargest = std::size_t(1) << 18;

struct Kept {
  std::vector<std::vector<float>> buffers;
  ~Kept();
};

// Set once the thread's pool is gone (at thread exit): buffers dropped
// after that are freed.
thread_local bool pool_gone = false;
thread_local Kept pool;

Kept::~Kept() { pool_gone = true; }

}  // namespace

ScratchFloats::ScratchFloats() {
  if (pool_gone || pool.buffers.empty()) return;
  std::vector<float>::swap(pool.buffers.back());
  pool.buffers.pop_back();
}

ScratchFloats::~ScratchFloats() {
  if (pool_gone || capacity() == 0 || capacity() > kLargest || pool.buffers.size() >= kKept) return;
  clear();
  pool.buffers.emplace_back(std::move(static_cast<std::vector<float>&>(*this)));
}

}  // namespace orvane::analysis
