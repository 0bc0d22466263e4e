/*
 * Blocks circulate between two threads: the decoding thread fills filling_, hand_over() queues it
 * in ready_, run() passes it to the consumer and leaves it in spare_ to be filled again. out_
 * counts the blocks queued or being consumed, so waiting on it gives both the limit in hand_over()
 * and the end in drain(). m_ guards what both threads touch but not filling_, so pushing and
 * draining belong to one thread.
 */
#include "analysis/sample_handoff.h"

#include <algorithm>

namespace orvane::analysis {

SampleHandoff::SampleHandoff(Consumer consumer, std::size_t block_samples, std::size_t max_blocks)
    : consumer_(std::move(consumer)),
      block_samples_(std::max<std::size_t>(1, block_samples)),
      max_blocks_(std::max<std::size_t>(1, max_blocks)) {
  // Started last, since run() uses the other members at once.
  thread_ = std::thread([this] { run(); });
}

SampleHandoff::~SampleHandoff() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
  }
  ready_cv_.notify_one();
  thread_.join();
}

float* SampleHandoff::reserve(std::size_t channels, std::size_t frames) {
  // A block has a single channel count, so a change sends the part-filled block off first.
  if (filling_.channels != channels && filling_.used > 0) hand_over();
  filling_.channels = channels;
  const std::size_t at = filling_.used;
  filling_.used += frames * channels;
  // Blocks are reused at their size: only a larger push grows one.
  if (filling_.samples.size() < filling_.used)
    filling_.samples.resize(std::max(filling_.used, block_samples_));
  return filling_.samples.data() + at;
}

void SampleHandoff::push(std::size_t channels, std::span<const float> interleaved) {
  const std::size_t c = std::max<std::size_t>(1, channels);
  const std::size_t frames = interleaved.size() / c;
  if (frames == 0) return;
  std::copy_n(interleaved.data(), frames * c, reserve(c, frames));
  if (filling_.used >= block_samples_) hand_over();
}

void SampleHandoff::push_planar(const float* const* planes, std::size_t channels, std::size_t frames) {
  if (frames == 0 || channels == 0) return;
  float* dst = reserve(channels, frames);
  if (channels == 1) {
    std::copy_n(planes[0], frames, dst);
  } else {
    for (std::size_t k = 0; k < channels; ++k) {
      const float* src = planes[k];
      for (std::size_t f = 0; f < frames; ++f) dst[f * channels + k] = src[f];
    }
  }
  if (filling_.used >= block_samples_) hand_over();
}

void SampleHandoff::rethrow_failure() {
  std::exception_ptr failure;
  {
    std::lock_guard lock(m_);
    failure = failure_;
  }
  if (failure) std::rethrow_exception(failure);
}

void SampleHandoff::hand_over() {
  {
    std::unique_lock lock(m_);
    // A failure also ends the wait; the samples in filling_ are then dropped instead of queued.
    returned_cv_.wait(lock, [&] { return out_ < max_blocks_ || failure_; });
    if (!failure_) {
      ready_.push_back(std::move(filling_));
      ++out_;
      // With max_blocks_ at 4 no more than five blocks are ever made: four out and one being
      // filled.
      if (spare_.empty()) {
        filling_ = Block{};
      } else {
        filling_ = std::move(spare_.back());
        spare_.pop_back();
      }
    }
  }
  filling_.used = 0;
  ready_cv_.notify_one();
  // Called once the lock is released, because it locks m_ itself.
  rethrow_failure();
}

void SampleHandoff::drain() {
  if (filling_.used > 0) hand_over();
  std::exception_ptr failure;
  {
    std::unique_lock lock(m_);
    returned_cv_.wait(lock, [&] { return out_ == 0; });
    failure = failure_;
  }
  if (failure) std::rethrow_exception(failure);
}

void SampleHandoff::run() {
  for (;;) {
    Block block;
    bool failed = false;
    {
      std::unique_lock lock(m_);
      ready_cv_.wait(lock, [&] { return stop_ || !ready_.empty(); });
      // Checked before the queue, so blocks still waiting are left unconsumed.
      if (stop_) return;
      block = std::move(ready_.front());
      ready_.pop_front();
      failed = failure_ != nullptr;
    }
    if (!failed) {
      try {
        consumer_(block.channels, std::span<const float>(block.samples.data(), block.used));
      } catch (...) {
        std::lock_guard lock(m_);
        failure_ = std::current_exception();
      }
    }
    {
      std::lock_guard lock(m_);
      // Done even for a block skipped after a failure, or drain() would wait forever for out_ to
      // reach 0.
      spare_.push_back(std::move(block));
      --out_;
    }
    returned_cv_.notify_one();
  }
}

}  // namespace orvane::analysis
