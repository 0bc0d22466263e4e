/*
 * Runs playback commands on one background thread, so that the output and the current sink are
 * used from a single place and need no lock of their own. A requester puts a message with a
 * promise into the shared queue and blocks on its future; the thread takes messages from the
 * front, lets the worker act on them and fulfils the promise. The queue and its two end flags are
 * guarded by one mutex. Requester and thread both own the channel, so either may go first.
 */
#include "playback/audio_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "playback/decoder_source.h"
#include "playback/playback_error.h"

namespace orvane::playback {

namespace {

constexpr const char* kLogTarget = "orvan_lib::audio::playback";
// How long an in-place seek may take before the file is restarted instead.
constexpr std::chrono::milliseconds kSeekWait{3000};

// A message destroyed unanswered breaks its promise, which wakes the requester with a
// future_error.
struct Message {
  AudioCommand command;
  std::promise<AudioResponse> reply;
};

struct Playback {
  std::string path;
  std::unique_ptr<Sink> sink;
  // Added to the sink's position, which counts from 0 after append even if the source was moved
  // first: a start at 30 s and 2.5 s played give 32.5. After a seek in place the sink counts from
  // the target itself, so this becomes 0.
  double start_offset = 0;
};

std::unique_ptr<Playback> start_playback(AudioOutput& output, const std::string& path, double start) {
  std::unique_ptr<Sink> sink;
  try {
    sink = output.make_sink();
  } catch (const std::exception& e) {
    throw PlaybackError(fmt::format("Failed to create sink: {}", e.what()));
  }
  std::unique_ptr<SampleSource> source = open_decoder_source(path);
  if (start > 0) {
    try {
      // Moved before the sink gets the source, so the first samples heard are already those at the
      // start position.
      source->seek(start);
    } catch (const std::exception& e) {
      throw PlaybackError(fmt::format("Couldn't start at {:.1f} s: {}", start, e.what()));
    }
  }
  sink->append(std::move(source));
  return std::make_unique<Playback>(Playback{path, std::move(sink), start});
}

double non_negative(double v) { return v > 0 ? v : 0.0; }  // NaN gives 0

class Worker {
 public:
  explicit Worker(std::unique_ptr<AudioOutput> output) : output_(std::move(output)) {}
  ~Worker() { stop_current(); }

  AudioResponse handle(const AudioCommand& command) {
    return std::visit([this](const auto& c) { return on(c); }, command);
  }

 private:
  void stop_current() {
    if (current_) current_->sink->stop();
    current_.reset();
  }

  AudioResponse restart(const std::string& path, double start) {
    try {
      current_ = start_playback(*output_, path, start);
      return MessageReply{fmt::format("Playing audio: {}", path)};
    } catch (const std::exception& e) {
      current_.reset();
      return ErrorReply{e.what()};
    }
  }

  AudioResponse on(const PlayCommand& c) {
    stop_current();
    return restart(c.path, non_negative(c.start));
  }

  AudioResponse on(const SeekCommand& c) {
    // A playback that has run out stays current, so its position can still be asked for, but it
    // can no longer be sought.
    if (!current_ || !current_->sink->has_sound()) return MessageReply{"Nothing playing"};
    const double target = non_negative(c.seconds);
    if (current_->sink->seek(target, kSeekWait)) {
      current_->start_offset = 0;
      return MessageReply{"Seeked"};
    }
    // The source could not move in place: the file starts again there.
    const std::string path = current_->path;
    // The path was copied first, because this destroys the playback that holds it.
    stop_current();
    AudioResponse r = restart(path, target);
    if (std::holds_alternative<ErrorReply>(r)) return r;
    return MessageReply{"Seeked"};
  }

  AudioResponse on(const StopCommand&) {
    if (!current_) return MessageReply{"No audio is playing"};
    stop_current();
    return MessageReply{"Audio stopped"};
  }

  AudioResponse on(const PositionCommand&) {
    // An empty reply means nothing was started or it was stopped; a finished file still gives its
    // path, with playing false.
    if (!current_) return PositionReply{};
    return PositionReply{PlaybackPosition{current_->path,
                                          current_->start_offset + current_->sink->position(),
                                          current_->sink->has_sound()}};
  }

  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<Playback> current_;
};

}  // namespace

struct AudioManager::Channel {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Message> queue;
  bool receiver_gone = false;  // the thread has ended
  bool senders_gone = false;   // the manager is being destroyed
};

namespace {

void audio_thread(std::shared_ptr<AudioManager::Channel> channel, OutputOpener open) {
  std::unique_ptr<Worker> worker;
  try {
    std::unique_ptr<AudioOutput> output = open();
    core::log::info(kLogTarget, "Audio device initialized successfully");
    core::log::debug(kLogTarget, "Audio output: {}", output->device().name);
    worker = std::make_unique<Worker>(std::move(output));
  } catch (const std::exception& e) {
    core::log::error(kLogTarget, "Failed to initialize audio device: {}", e.what());
    std::deque<Message> dropped;
    {
      // The flag is set and the queue emptied under one lock, so a request is either refused or
      // among those dropped here. The promises break when the local queue is destroyed, after the
      // lock is released.
      std::lock_guard lock(channel->mutex);
      channel->receiver_gone = true;
      dropped.swap(channel->queue);
    }
    return;  // the dropped promises answer their requesters with no reply
  }
  for (;;) {
    Message m;
    {
      std::unique_lock lock(channel->mutex);
      channel->ready.wait(lock, [&] { return !channel->queue.empty() || channel->senders_gone; });
      // Tested for emptiness rather than for senders_gone, so requests already queued are answered
      // before the thread ends.
      if (channel->queue.empty()) {
        channel->receiver_gone = true;
        break;
      }
      m = std::move(channel->queue.front());
      channel->queue.pop_front();
    }
    AudioResponse reply;
    try {
      reply = worker->handle(m.command);
    } catch (const std::exception& e) {
      // A failed command becomes a reply, so the thread lives on for the next one.
      reply = ErrorReply{e.what()};
    }
    m.reply.set_value(std::move(reply));
  }
}

}  // namespace

AudioManager::AudioManager(OutputOpener open) : channel_(std::make_shared<Channel>()) {
  core::log::debug(kLogTarget, "Initializing audio manager");
  // Detached, so destroying the manager does not wait for the thread; the thread's own pointer
  // keeps the channel alive until it ends.
  std::thread(audio_thread, channel_, std::move(open)).detach();
}

AudioManager::~AudioManager() {
  {
    std::lock_guard lock(channel_->mutex);
    channel_->senders_gone = true;
  }
  channel_->ready.notify_all();
}

// Blocks until the command has been carried out, which for a seek can take several seconds.
AudioResponse AudioManager::request(AudioCommand command) {
  std::future<AudioResponse> reply;
  {
    std::lock_guard lock(channel_->mutex);
    if (channel_->receiver_gone) throw PlaybackError("Audio thread disconnected");
    Message m{std::move(command), {}};
    reply = m.reply.get_future();
    channel_->queue.push_back(std::move(m));
  }
  channel_->ready.notify_one();
  try {
    return reply.get();
  } catch (const std::future_error&) {
    throw PlaybackError("No response from audio thread");
  }
}

AudioManager& audio_manager() {
  // Never destroyed: the channel stays open for the life of the process.
  static AudioManager* manager = new AudioManager(open_default_output);
  return *manager;
}

}  // namespace orvane::playback
