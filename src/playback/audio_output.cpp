/*
 * Plays decoded sound through PortAudio. Opening the output tries devices one after another with a
 * short open-and-close test and keeps the first that works; each playback then gets a sink with
 * its own stream. Inside a sink a feeder thread reads the source, converts it to the device's
 * channels and rate and writes it into a ring buffer, which the PortAudio callback empties. The
 * two share the ring under one mutex, while seeks and the quit flag reach the feeder under
 * another. A stream must be open before the converter and ring can be sized.
 */
#include "playback/audio_output.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>
#ifdef __linux__
#include <pa_linux_alsa.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "platform/sound_outputs.h"
#include "playback/playback_error.h"

namespace orvane::playback {

namespace {

constexpr const char* kLogTarget = "orvan_lib::audio::playback";
constexpr unsigned long kFramesPerCallback = 256;
constexpr std::size_t kReadBlock = 1024;  // source frames the feeder reads at a time
constexpr double kAheadSeconds = 0.5;     // decoded ahead of the device

std::atomic<void (*)()> g_first_buffer_hook{nullptr};

// The output library prints its probing of sound servers to standard error;
// it is started with that stream pointed at /dev/null.
void initialise_library() {
  // Both are static, so the library is started once per process and a failed start is thrown again
  // to each later caller.
  static std::once_flag once;
  static PaError result = paNoError;
  std::call_once(once, [] {
    platform::quiet_sound_library();
    // Text still buffered is written out first, or it would go to /dev/null too. The redirect acts
    // on the descriptor itself and so covers the whole process until it is undone; if either
    // descriptor cannot be had, the library starts with the stream left as it is.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);
    result = Pa_Initialize();
    if (saved >= 0) {
      ::dup2(saved, STDERR_FILENO);
      ::close(saved);
    }
    if (null_fd >= 0) ::close(null_fd);
  });
  if (result != paNoError) throw PlaybackError(Pa_GetErrorText(result));
}

PaError open_stream(const OutputDevice& device, int channels, double rate, PaStreamCallback* callback,
                    void* user, PaStream** stream) {
  PaStreamParameters p{};
  p.channelCount = channels;
  p.sampleFormat = paFloat32;
#ifdef __linux__
  // Declared outside the branch because p keeps a pointer to it, which must still be valid when
  // Pa_OpenStream runs.
  PaAlsaStreamInfo alsa;
#endif
  if (device.index >= 0) {
    p.device = device.index;
    p.suggestedLatency = Pa_GetDeviceInfo(device.index)->defaultHighOutputLatency;
  } else {
#ifdef __linux__
    PaAlsa_InitializeStreamInfo(&alsa);
    alsa.deviceString = device.name.c_str();
    p.device = paUseHostApiSpecificDeviceSpecification;
    p.hostApiSpecificStreamInfo = &alsa;
    p.suggestedLatency = 0.05;
#else
    return paInvalidDevice;
#endif
  }
  return Pa_OpenStream(stream, nullptr, &p, rate, kFramesPerCallback, paNoFlag, callback, user);
}

int silent_callback(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void*) {
  std::memset(out, 0, frames * sizeof(float) * 2);
  return paContinue;
}

// Whether a stream can be opened on the device (opened and closed again).
PaError probe(const OutputDevice& device) {
  PaStream* stream = nullptr;
  // Named outputs carry zeros for both values and are tested with two channels at 48000. The
  // stream is closed again without being started.
  const int channels = device.max_channels > 0 ? std::min(device.max_channels, 2) : 2;
  const double rate = device.default_rate > 0 ? device.default_rate : 48000.0;
  PaError e = open_stream(device, channels, rate, silent_callback, nullptr, &stream);
  if (e == paNoError) Pa_CloseStream(stream);
  return e;
}

OutputDevice library_device(int index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  return {index, info->name ? info->name : "", info->maxOutputChannels, info->defaultSampleRate};
}

// Turns a stream of source frames into device frames: channels mapped (a
// mono source to every output channel, others one to one, missing channels
// silent) and, when the device runs at another rate, linearly interpolated.
class FrameConverter {
 public:
  // The step is the number of source frames per device frame: 96000 to 48000 gives 2, 24000 to
  // 48000 gives 0.5. Rates within half a hertz of each other count as equal and are copied without
  // interpolation.
  FrameConverter(std::size_t in_channels, std::uint32_t in_rate, std::size_t out_channels, double out_rate)
      : in_ch_(in_channels), out_ch_(out_channels), step_(double(in_rate) / out_rate),
        resample_(std::fabs(out_rate - double(in_rate)) > 0.5), history_(out_channels, 0.0f) {}

  void reset() {
    t_ = 0;
    std::fill(history_.begin(), history_.end(), 0.0f);
  }

  // An upper bound for sizing buffers and checking room; the 2 spare frames cover the fraction
  // carried over between blocks. For 1024 frames at step 2 it gives 514.
  std::size_t max_output(std::size_t in_frames) const {
    return resample_ ? std::size_t(std::ceil(double(in_frames) / step_)) + 2 : in_frames;
  }

  // Converts `frames` source frames into `out`; returns the device frames.
  std::size_t convert(const float* in, std::size_t frames, float* out) {
    mapped_.resize(frames * out_ch_);
    for (std::size_t f = 0; f < frames; ++f)
      for (std::size_t c = 0; c < out_ch_; ++c)
        mapped_[f * out_ch_ + c] = in_ch_ == 1 ? in[f] : c < in_ch_ ? in[f * in_ch_ + c] : 0.0f;
    if (!resample_) {
      std::memcpy(out, mapped_.data(), mapped_.size() * sizeof(float));
      return frames;
    }
    std::size_t n = 0;
    const double last = double(frames) - 1.0;
    // Each output frame lies between source frames i and i + 1, so the loop stops before the last
    // frame, whose right neighbour comes with the next block. With 4 frames at step 0.5 the first
    // block gives times 0 to 2.5, six frames, and leaves t_ at 3.
    while (t_ < last) {
      const double fi = std::floor(t_);
      const auto i = static_cast<std::ptrdiff_t>(fi);
      const float frac = float(t_ - fi);
      const float* a = i < 0 ? history_.data() : &mapped_[std::size_t(i) * out_ch_];
      const float* b = &mapped_[std::size_t(i + 1) * out_ch_];
      for (std::size_t c = 0; c < out_ch_; ++c) out[n * out_ch_ + c] = a[c] + (b[c] - a[c]) * frac;
      ++n;
      t_ += step_;
    }
    // The last frame is kept as the left neighbour for the next block, and t_ is moved to that
    // block's time scale: 3 becomes -1 after 4 frames. The loop ended with t_ at least frames - 1,
    // so t_ never falls below -1 and one history frame is enough.
    if (frames > 0) {
      std::memcpy(history_.data(), &mapped_[(frames - 1) * out_ch_], out_ch_ * sizeof(float));
      t_ -= double(frames);
    }
    return n;
  }

 private:
  std::size_t in_ch_, out_ch_;
  double step_;
  bool resample_;
  double t_ = 0;  // the next output frame's time in source frames; -1 is the history frame
  std::vector<float> history_;
  std::vector<float> mapped_;
};

class PortAudioSink final : public Sink {
 public:
  explicit PortAudioSink(const OutputDevice& device) : device_(device) {}
  ~PortAudioSink() override { stop(); }

  void append(std::unique_ptr<SampleSource> source) override {
    // With the old stream closed and the feeder joined, nothing else touches the ring or the
    // counters, so they are reset below without locks.
    stop();
    source_ = std::move(source);
    const int in_ch = std::max<int>(source_->channels(), 1);
    const double in_rate = source_->sample_rate();
    open_device_stream(in_ch, in_rate);
    converter_.emplace(std::size_t(in_ch), source_->sample_rate(), std::size_t(out_ch_), out_rate_);
    // Counted in frames, not samples: 24000 at 48000 Hz, and at least 8192 for low rates.
    capacity_ = std::max<std::size_t>(std::size_t(out_rate_ * kAheadSeconds), 8192);
    ring_.assign(capacity_ * std::size_t(out_ch_), 0.0f);
    read_at_ = 0;
    fill_.store(0);
    consumed_.store(0);
    base_.store(0);
    ended_.store(false);
    quit_ = false;
    feeder_ = std::thread([this] { feed(); });
    // The device starts once the first samples are ready, so that its first
    // buffer already carries sound.
    {
      std::unique_lock lock(ring_mutex_);
      // An empty source ends the wait through ended_. After two seconds the stream starts anyway
      // and the callback fills in silence.
      ring_ready_.wait_for(lock, std::chrono::seconds(2), [&] { return fill_.load() > 0 || ended_.load(); });
    }
    const PaError e = Pa_StartStream(stream_);
    if (e != paNoError) {
      stop();
      throw PlaybackError(fmt::format("Failed to create sink: {}", Pa_GetErrorText(e)));
    }
  }

  // Can be called repeatedly and before append: a null stream and a thread that is not joinable
  // are passed over. Setting quit_ also releases a caller waiting in seek.
  void stop() override {
    {
      std::lock_guard lock(control_mutex_);
      quit_ = true;
    }
    control_.notify_all();
    if (stream_) {
      Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
      stream_ = nullptr;
    }
    if (feeder_.joinable()) feeder_.join();
    // Set after the join, because a feeder finishing a seek may still store false here.
    ended_.store(true);
    fill_.store(0);
  }

  bool has_sound() const override { return !(ended_.load() && fill_.load() == 0); }

  double position() const override {
    // Counts device frames taken from the ring, so silence put in for missing samples does not
    // advance it. After a seek to 30 s, 96000 frames at 48000 Hz give 32 s.
    return base_.load() + double(consumed_.load()) / (out_rate_ > 0 ? out_rate_ : 1.0);
  }

  bool seek(double seconds, std::chrono::milliseconds wait) override {
    if (!has_sound()) return true;
    std::unique_lock lock(control_mutex_);
    const std::uint64_t serial = ++seek_serial_;
    seek_target_ = seconds;
    control_.notify_all();
    // The wait lets go of the mutex, which the feeder needs to take the target and to report back.
    // A stop also ends it, and then the result is false unless this seek was already answered.
    if (!control_.wait_for(lock, wait, [&] { return seek_done_ == serial || quit_; })) return false;
    return seek_done_ == serial && seek_ok_;
  }

 private:
  void open_device_stream(int in_ch, double in_rate) {
    struct Try {
      int channels;
      double rate;
    };
    // The source's own format comes first, then the device's default rate, then common stereo
    // formats. Six channels at 96000 on a named output, whose limits are unknown, give 6 at 96000,
    // 2 at 96000, 2 at 48000 and 2 at 44100, as the zero default rate is left out.
    std::vector<Try> tries;
    auto add = [&](int ch, double rate) {
      if (rate <= 0 || ch <= 0) return;
      if (device_.max_channels > 0) ch = std::min(ch, device_.max_channels);
      tries.push_back({ch, rate});
    };
    add(in_ch, in_rate);
    add(std::min(in_ch, 2), in_rate);
    add(in_ch, device_.default_rate);
    add(std::min(in_ch, 2), device_.default_rate);
    add(2, 48000);
    add(2, 44100);
    PaError first = paNoError;
    for (const auto& t : tries) {
      const PaError e = open_stream(device_, t.channels, t.rate, callback, this, &stream_);
      if (e == paNoError) {
        out_ch_ = t.channels;
        out_rate_ = t.rate;
        return;
      }
      // The first error is the one reported, since it belongs to the format closest to the source.
      if (first == paNoError) first = e;
      stream_ = nullptr;
    }
    throw PlaybackError(fmt::format("Failed to create sink: {}", Pa_GetErrorText(first)));
  }

  // Decodes ahead of the device; carries out seeks.
  void feed() {
    std::vector<float> in(kReadBlock * std::max<std::size_t>(source_->channels(), 1));
    std::vector<float> out(converter_->max_output(kReadBlock) * std::size_t(out_ch_));
    for (;;) {
      std::optional<double> target;
      {
        // The target is taken out under the lock, but the source is moved without it, so a slow
        // seek does not hold up stop or a new request.
        std::unique_lock lock(control_mutex_);
        if (quit_) return;
        if (seek_target_) {
          target = seek_target_;
          seek_target_.reset();
        }
      }
      if (target) {
        bool ok = true;
        {
          // Old samples are dropped before the source moves. The callback plays silence meanwhile,
          // and position already reports the target.
          std::lock_guard ring(ring_mutex_);
          read_at_ = 0;
          fill_.store(0);
          consumed_.store(0);
          base_.store(std::max(*target, 0.0));
        }
        try {
          source_->seek(std::max(*target, 0.0));
          converter_->reset();
          // Lets reading go on when the source had reached its end but its last samples were still
          // queued.
          ended_.store(false);
        } catch (const std::exception& e) {
          core::log::debug(kLogTarget, "Seek to {:.3} s failed: {}", *target, e.what());
          ok = false;
        }
        std::lock_guard lock(control_mutex_);
        seek_ok_ = ok;
        seek_done_ = seek_serial_;
        control_.notify_all();
        continue;
      }
      // Read without the ring mutex: only this thread adds frames, so a callback running meanwhile
      // can only make more room. A block is read only if its largest converted size fits;
      // otherwise the thread naps for up to 10 ms or until a seek or stop wakes it.
      const std::size_t room = capacity_ - fill_.load();
      if (ended_.load() || room < converter_->max_output(kReadBlock)) {
        std::unique_lock lock(control_mutex_);
        control_.wait_for(lock, std::chrono::milliseconds(10), [&] { return quit_ || seek_target_.has_value(); });
        continue;
      }
      std::size_t got = 0;
      try {
        got = source_->read(in.data(), kReadBlock);
      } catch (const std::exception& e) {
        core::log::error(kLogTarget, "Playback ended early: {}", e.what());
      }
      // A read that threw leaves got at 0 and ends the sound like a normal end. The notice goes
      // out under the mutex so that append cannot miss it between its check and its wait.
      if (got == 0) {
        ended_.store(true);
        std::lock_guard ring(ring_mutex_);
        ring_ready_.notify_all();
        continue;
      }
      const std::size_t n = converter_->convert(in.data(), got, out.data());
      std::lock_guard ring(ring_mutex_);
      const std::size_t fill = fill_.load();
      const std::size_t ch = std::size_t(out_ch_);
      for (std::size_t f = 0; f < n; ++f) {
        // Wraps round the end: with capacity 24000, read_at_ 23000 and fill 500, frame 600 goes to
        // slot 100.
        const std::size_t slot = (read_at_ + fill + f) % capacity_;
        std::memcpy(&ring_[slot * ch], &out[f * ch], ch * sizeof(float));
      }
      fill_.store(fill + n);
      ring_ready_.notify_all();
    }
  }

  static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    static_cast<PortAudioSink*>(user)->render(static_cast<float*>(output), frames);
    return paContinue;
  }

  void render(float* out, std::size_t frames) {
    const std::size_t ch = std::size_t(out_ch_);
    std::size_t given = 0;
    // The callback must not wait for the feeder. When the mutex is taken, this buffer is all
    // silence and nothing is consumed, so the queued sound comes later but is not lost.
    if (ring_mutex_.try_lock()) {
      const std::size_t fill = fill_.load();
      given = std::min(fill, frames);
      for (std::size_t f = 0; f < given; ++f)
        std::memcpy(out + f * ch, &ring_[((read_at_ + f) % capacity_) * ch], ch * sizeof(float));
      read_at_ = (read_at_ + given) % capacity_;
      fill_.store(fill - given);
      consumed_.fetch_add(given);
      ring_mutex_.unlock();
    }
    std::memset(out + given * ch, 0, (frames - given) * ch * sizeof(float));
    // Told once per sink, on the callback's thread, and only for a buffer that holds source
    // samples.
    if (given > 0 && !first_buffer_told_) {
      first_buffer_told_ = true;
      if (auto hook = g_first_buffer_hook.load()) hook();
    }
    keep_real_time(frames);
  }

  // A device that takes samples faster than it could play them (a
  // discarding one) is held to real time, so that positions advance as they
  // would on a sound card. A real device never runs this far ahead.
  void keep_real_time(std::size_t frames) {
    const auto now = std::chrono::steady_clock::now();
    if (rendered_ == 0) started_ = now;
    rendered_ += frames;
    // The clock starts at the first callback and silent frames count too. The allowance grows by 2
    // ms a second, which leaves slack for a device clock that runs a little fast. With 492000
    // frames at 48000 Hz after 10 s, the lead is 0.25 s against 0.22 allowed, so the thread sleeps
    // 0.03 s.
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    const double ahead = double(rendered_) / out_rate_ - elapsed;
    const double allowed = 0.2 + 0.002 * elapsed;
    if (ahead > allowed)
      std::this_thread::sleep_for(std::chrono::duration<double>(std::min(ahead - allowed, 0.1)));
  }

  OutputDevice device_;
  PaStream* stream_ = nullptr;
  int out_ch_ = 2;
  double out_rate_ = 48000;
  std::unique_ptr<SampleSource> source_;
  std::optional<FrameConverter> converter_;
  std::thread feeder_;

  // The decoded-ahead device frames; the feeder appends, the callback drains.
  std::mutex ring_mutex_;
  std::condition_variable ring_ready_;
  std::vector<float> ring_;
  std::size_t capacity_ = 0;
  std::size_t read_at_ = 0;
  // The counters are atomic so that has_sound, position and the feeder's room check can read them
  // without the ring mutex.
  std::atomic<std::size_t> fill_{0};
  std::atomic<std::uint64_t> consumed_{0};
  std::atomic<double> base_{0};
  std::atomic<bool> ended_{true};

  // Requests to the feeder.
  std::mutex control_mutex_;
  // No method holds this mutex and the ring mutex at the same time, so there is no locking order
  // to keep.
  std::condition_variable control_;
  bool quit_ = false;
  std::optional<double> seek_target_;
  std::uint64_t seek_serial_ = 0;
  std::uint64_t seek_done_ = 0;
  bool seek_ok_ = false;

  // The callback's own.
  bool first_buffer_told_ = false;
  std::uint64_t rendered_ = 0;
  std::chrono::steady_clock::time_point started_;
};

class PortAudioOutput final : public AudioOutput {
 public:
  explicit PortAudioOutput(OutputDevice device) : device_(std::move(device)) {}
  const OutputDevice& device() const override { return device_; }
  // The sink opens its stream in append, because the format depends on the source.
  std::unique_ptr<Sink> make_sink() override { return std::make_unique<PortAudioSink>(device_); }

 private:
  OutputDevice device_;
};

}  // namespace

void set_first_buffer_hook(void (*hook)()) { g_first_buffer_hook.store(hook); }

std::unique_ptr<AudioOutput> open_default_output() {
  initialise_library();
  std::string default_error = "no default output device";
  const PaDeviceIndex default_index = Pa_GetDefaultOutputDevice();
  if (default_index != paNoDevice) {
    OutputDevice d = library_device(default_index);
    const PaError e = probe(d);
    if (e == paNoError) return std::make_unique<PortAudioOutput>(d);
    default_error = Pa_GetErrorText(e);
  }
  for (int i = 0; i < Pa_GetDeviceCount(); ++i) {
    // The default device has already been tried, and devices without output channels are inputs.
    if (i == default_index || Pa_GetDeviceInfo(i)->maxOutputChannels <= 0) continue;
    OutputDevice d = library_device(i);
    if (probe(d) == paNoError) return std::make_unique<PortAudioOutput>(d);
  }
#ifdef __linux__
  std::vector<std::string> named = platform::named_sound_outputs();
  // Added last unless already listed, so that playback can still run, silently, when no other
  // output opens.
  if (std::find(named.begin(), named.end(), "null") == named.end()) named.emplace_back("null");
  for (const auto& name : named) {
    OutputDevice d{-1, name, 0, 0};
    if (probe(d) == paNoError) return std::make_unique<PortAudioOutput>(d);
  }
#endif
  throw PlaybackError(default_error);
}

}  // namespace orvane::playback
