// The one thread that owns the audio output: it opens the output once, keeps
// at most one current playback and carries out the playback commands one at
// a time, in order of arrival, answering each on the requester's own reply
// channel. Playing a file replaces whatever was playing. The process's
// thread starts on the first use of audio_manager().
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "playback/audio_output.h"

namespace orvane::playback {

struct PlayCommand {
  std::string path;
  double start = 0;
};
struct SeekCommand {
  double seconds = 0;
};
struct StopCommand {};
struct PositionCommand {};
using AudioCommand = std::variant<PlayCommand, SeekCommand, StopCommand, PositionCommand>;

struct PlaybackPosition {
  std::string path;
  double seconds = 0;
  bool playing = false;
};

struct MessageReply {
  std::string text;
};
struct PositionReply {
  std::optional<PlaybackPosition> position;
};
struct ErrorReply {
  std::string text;
};
using AudioResponse = std::variant<MessageReply, PositionReply, ErrorReply>;

// How the thread opens its output; throws with the failure's text.
using OutputOpener = std::function<std::unique_ptr<AudioOutput>()>;

class AudioManager {
 public:
  // Starts the thread, which opens the output with `open`.
  explicit AudioManager(OutputOpener open);
  ~AudioManager();
  AudioManager(const AudioManager&) = delete;
  AudioManager& operator=(const AudioManager&) = delete;

  // One request and its reply. Throws PlaybackError "Audio thread
  // disconnected" when the thread has ended, "No response from audio thread"
  // when it ended with the request unanswered; an ErrorReply is returned.
  AudioResponse request(AudioCommand command);

  // The command queue shared with the thread.
  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
};

// The process's audio thread, on the default output; started on first use.
AudioManager& audio_manager();

}  // namespace orvane::playback
