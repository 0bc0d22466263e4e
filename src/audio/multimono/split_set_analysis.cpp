#include "audio/multimono/split_set_analysis.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "audio/audio_error.h"
#include "audio/codecs/streamed_decode.h"
#include "audio/split/split_sets.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

// Runs a file's decoder may have ready before the analysis takes them.
constexpr std::size_t kQueuedRuns = 2;

struct Run {
  std::vector<std::vector<float>> channels;
  std::size_t frames = 0;
};

// One file of the set decoded on a thread of its own, its runs handed over
// through a short queue, so the files can be read side by side.
class FileFeed {
 public:
  enum class Next { Run, End, Restarted };

  explicit FileFeed(fs::path path) : path_(std::move(path)) {
    thread_ = std::thread([this] { decode(); });
  }
  ~FileFeed() {
    cancel();
    join();
  }
  FileFeed(const FileFeed&) = delete;
  FileFeed& operator=(const FileFeed&) = delete;

  // The file's channel count and rate, once known; none when its decode
  // ended first.
  std::optional<std::pair<std::size_t, std::uint32_t>> format() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return format_ || done_; });
    if (!format_) return std::nullopt;
    return format_;
  }

  Next next(Run& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || done_ || restarted_; });
    if (restarted_) return Next::Restarted;
    if (queue_.empty()) return Next::End;
    out = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_all();
    return Next::Run;
  }

  // Ends the decode at its next run, unchecked.
  void cancel() { set(cancelled_); }
  // The decode goes on to the end of the file, for its checks, keeping no runs.
  void discard() { set(discarding_); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  const fs::path& path() const { return path_; }
  // After join: the decode's failure, if any, and whether any frame decoded.
  const std::optional<std::string>& error() const { return error_; }
  bool any_frames() const { return frames_ > 0; }
  bool restarted() const { return restarted_; }

 private:
  void set(bool& flag) {
    {
      std::lock_guard lock(mutex_);
      flag = true;
      queue_.clear();
    }
    room_.notify_all();
  }

  void decode() {
    try {
      decode_file_runs(
          path_.native(),
          [&](std::size_t channels, std::uint32_t rate, std::optional<std::uint64_t>) {
            std::lock_guard lock(mutex_);
            // A second stream of samples (a WAV file with two data chunks)
            // replaces the first: the side-by-side reading cannot follow.
            if (format_) {
              restarted_ = true;
              cancelled_ = true;
            }
            format_ = {channels, rate};
            ready_.notify_all();
          },
          [&](const float* const* channels, std::size_t frames) {
            std::unique_lock lock(mutex_);
            frames_ += frames;
            room_.wait(lock, [&] { return queue_.size() < kQueuedRuns || cancelled_ || discarding_; });
            if (cancelled_ || discarding_) return;
            Run run;
            run.frames = frames;
            for (std::size_t c = 0; c < format_->first; ++c) run.channels.emplace_back(channels[c], channels[c] + frames);
            queue_.push_back(std::move(run));
            ready_.notify_all();
          },
          [&] {
            std::lock_guard lock(mutex_);
            return cancelled_;
          });
    } catch (const std::exception& e) {
      error_ = e.what();
    } catch (...) {
      error_ = "unknown error";
    }
    std::lock_guard lock(mutex_);
    done_ = true;
    ready_.notify_all();
  }

  const fs::path path_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Run> queue_;
  std::optional<std::pair<std::size_t, std::uint32_t>> format_;
  std::uint64_t frames_ = 0;
  bool done_ = false, cancelled_ = false, discarding_ = false, restarted_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

[[noreturn]] void throw_decode_error(const FileFeed& feed, const std::string& error) {
  throw AudioError(fmt::format("could not decode {}: {}", feed.path().native(), error));
}

// Ends every decode and reports the first file, in set order, whose decode
// failed.
void end_all(std::vector<std::unique_ptr<FileFeed>>& feeds, bool read_to_end) {
  for (auto& f : feeds) read_to_end ? f->discard() : f->cancel();
  for (auto& f : feeds) f->join();
  for (auto& f : feeds)
    if (f->error()) throw_decode_error(*f, *f->error());
}

DualMonoStats analyze_loaded(const std::vector<fs::path>& files) {
  auto [rate, channels] = load_split_set(files);
  DualMonoAnalyzer analyzer(channels.size(), rate);
  analyzer.feed_planar(channels);
  return dual_mono_stats(std::move(analyzer));
}

}  // namespace

DualMonoStats analyze_split_set(const std::vector<fs::path>& files) {
  if (files.empty()) throw AudioError("no files");

  std::vector<std::unique_ptr<FileFeed>> feeds;
  for (const auto& p : files) feeds.push_back(std::make_unique<FileFeed>(p));
  std::size_t channels = 0;
  std::uint32_t rate = 0;
  for (std::size_t i = 0; i < feeds.size(); ++i) {
    auto format = feeds[i]->format();
    if (!format) {
      end_all(feeds, false);
      throw_decode_error(*feeds[i], "no audio decoded");
    }
    if (i == 0) {
      rate = format->second;
    } else if (format->second != rate) {
      end_all(feeds, false);
      throw AudioError(fmt::format("split files have different sample rates ({} and {} Hz)", rate, format->second));
    }
    channels += format->first;
  }

  DualMonoAnalyzer analyzer(channels, rate);
  std::vector<Run> runs(feeds.size());
  std::vector<std::size_t> used(feeds.size(), 0);
  std::vector<std::span<const float>> spans;
  for (;;) {
    // Every file's next frames, until the shortest ends.
    bool ended = false;
    for (std::size_t i = 0; i < feeds.size() && !ended; ++i) {
      while (used[i] == runs[i].frames) {
        used[i] = 0;
        const FileFeed::Next next = feeds[i]->next(runs[i]);
        if (next == FileFeed::Next::Restarted) {
          end_all(feeds, false);
          return analyze_loaded(files);
        }
        if (next == FileFeed::Next::End) {
          runs[i] = {};
          ended = true;
          break;
        }
      }
    }
    if (ended) break;
    std::size_t frames = SIZE_MAX;
    for (std::size_t i = 0; i < feeds.size(); ++i) frames = std::min(frames, runs[i].frames - used[i]);
    spans.clear();
    for (std::size_t i = 0; i < feeds.size(); ++i)
      for (const auto& ch : runs[i].channels) spans.emplace_back(ch.data() + used[i], frames);
    analyzer.feed_planar(spans);
    for (auto& u : used) u += frames;
    if (analyzer.stopped_early()) {
      // The verdict is made: what follows is not read.
      for (auto& f : feeds) f->cancel();
      for (auto& f : feeds) f->join();
      return dual_mono_stats(std::move(analyzer));
    }
  }
  // The shortest file has ended: the others are read on to their ends for
  // their checks.
  end_all(feeds, true);
  for (auto& f : feeds)
    if (f->restarted()) return analyze_loaded(files);
  for (auto& f : feeds)
    if (!f->any_frames()) throw_decode_error(*f, "no audio decoded");
  return dual_mono_stats(std::move(analyzer));
}

}  // namespace orvane::audio
