// Hands the samples of one file from the thread that decodes it to a helper
// thread that analyses them, so that a long file's decode and its analysis
// run side by side. Frames are copied into a few reused blocks which the
// helper takes in order; the decoding thread waits only while every block is
// full. An exception thrown by the helper's work ends that work and is thrown
// again on the decoding thread at its next hand-over or at drain().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace orvane::analysis {

class SampleHandoff {
 public:
  // Interleaved frames of `channels` samples, in the order they were pushed.
  using Consumer = std::function<void(std::size_t channels, std::span<const float> interleaved)>;

  // Starts the helper thread (std::system_error when none can be started).
  // A block is handed over once it holds `block_samples` samples (a push
  // larger than that goes whole); at most `max_blocks` wait or are consumed.
  explicit SampleHandoff(Consumer consumer, std::size_t block_samples = 32'768, std::size_t max_blocks = 4);
  // Drops whatever was not consumed yet and stops the helper.
  ~SampleHandoff();
  SampleHandoff(const SampleHandoff&) = delete;
  SampleHandoff& operator=(const SampleHandoff&) = delete;

  void push(std::size_t channels, std::span<const float> interleaved);
  // One pointer per channel, `frames` samples each; interleaved on the way.
  void push_planar(const float* const* planes, std::size_t channels, std::size_t frames);
  // Returns once the helper has consumed everything pushed; throws the
  // exception its work ended with, if any.
  void drain();

 private:
  struct Block {
    std::size_t channels = 0;
    std::size_t used = 0;  // samples filled
    std::vector<float> samples;
  };
  // The block being filled, for `frames` more frames of `channels`.
  float* reserve(std::size_t channels, std::size_t frames);
  void hand_over();
  void rethrow_failure();
  void run();

  Consumer consumer_;
  std::size_t block_samples_;
  std::size_t max_blocks_;
  Block filling_;
  std::mutex m_;
  std::condition_variable ready_cv_, returned_cv_;
  std::deque<Block> ready_;
  std::vector<Block> spare_;
  std::size_t out_ = 0;  // blocks handed over and not yet returned
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace orvane::analysis
