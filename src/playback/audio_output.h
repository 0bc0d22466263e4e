// The process's audio output: the device chosen once (the default output,
// else each output device of the list in order, else the sound system's own
// named outputs, which on Linux end with ALSA's discarding "null" device)
// and the sinks made on it, one per playback. A sink plays one source at
// unit volume: a feeder thread decodes ahead into a short buffer that the
// output's real-time callback drains, converting the channel count and the
// rate to what the device takes; it reports whether sound is still queued
// and how far it has played, and seeks its source in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "playback/sample_source.h"

namespace orvane::playback {

// Where sound goes: a device of the output library's list, or a named
// output of the sound system.
struct OutputDevice {
  int index = -1;          // in the output library's list; -1 for a named output
  std::string name;        // the library's device name, or the named output
  int max_channels = 0;    // 0 when unknown (named outputs)
  double default_rate = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Starts playing the source. Throws PlaybackError when the device takes
  // none of the formats tried.
  virtual void append(std::unique_ptr<SampleSource> source) = 0;
  // The sound ends at once.
  virtual void stop() = 0;
  // Sound is still queued: the source has not ended or its last samples have
  // not all been handed to the device.
  virtual bool has_sound() const = 0;
  // Seconds played since the source started, or since the last seek's target.
  virtual double position() const = 0;
  // Moves the source in place: false when its seek failed or did not answer
  // within `wait`. With no sound queued it counts as done at once.
  virtual bool seek(double seconds, std::chrono::milliseconds wait) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  virtual const OutputDevice& device() const = 0;
  // Throws PlaybackError with the output library's text.
  virtual std::unique_ptr<Sink> make_sink() = 0;
};

// Opens the output as described above. Throws PlaybackError carrying the
// default device's error text when nothing opens.
std::unique_ptr<AudioOutput> open_default_output();

// Moments a sink reports to a watcher (the play-start benchmark): the first
// callback that handed source samples to the device.
void set_first_buffer_hook(void (*hook)());

}  // namespace orvane::playback
