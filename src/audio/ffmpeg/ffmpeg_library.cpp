/*
 * Defines FFmpeg's functions under their own names, so callers compile against its headers while
 * the real code is opened with dlopen on first use. Each forwarding function asks symbol() for its
 * target once; symbol() runs load(), then searches the opened handles through find(). One Library
 * object, guarded by a mutex while loading, holds the handles, the outcome and the log settings
 * waiting to be applied. The two log setters are written by hand because they must not trigger
 * loading: they store their value until the libraries are in.
 */
#include "audio/ffmpeg/ffmpeg_library.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version_major.h>
#include <libavformat/avformat.h>
#include <libavformat/version_major.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version_major.h>
}

#include <dlfcn.h>

#include <array>
#include <mutex>

#include "audio/ffmpeg/general_decoder.h"

namespace orvane::audio {

namespace {

using LogCallback = void (*)(void*, int, const char*, va_list);

// `tried` and `error` together give three states: not tried, loaded and failed. A failure is
// final, since load() never tries again. The handles are written only inside load() under the
// mutex; find() reads them without locking, so it may be called only from load() itself or after a
// load has finished without error.
struct Library {
  std::mutex mutex;
  bool tried = false;
  std::optional<std::string> error;
  // In the order of kNames, null until opened. Nothing closes them, so function pointers taken
  // from them stay valid until the process ends.
  std::array<void*, 4> handles{};
  // What was asked of FFmpeg's log before the libraries were loaded.
  LogCallback log_callback = nullptr;
  // Optional because zero and negative numbers are real log levels, so no plain value could mean
  // that none was asked for.
  std::optional<int> log_level;
};

// A function-local static is built on first use and under the language's own lock, so a forwarding
// function works even when called while other globals are still being set up.
Library& library() {
  static Library lib;
  return lib;
}

// The names the libraries this build was made against carry.
constexpr std::array<const char*, 4> kNames = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

// Searches handle by handle, because libraries opened with RTLD_LOCAL cannot be found through the
// global scope. Null handles must be skipped: with glibc a null handle means the default search,
// which could return the program's own forwarding function of the same name, and that would then
// call itself without end.
void* find(const char* name) {
  Library& lib = library();
  for (void* handle : lib.handles)
    if (void* symbol = handle ? dlsym(handle, name) : nullptr) return symbol;
  return nullptr;
}

// Loads the libraries on the first call; later calls only report.
const std::optional<std::string>& load() {
  Library& lib = library();
  // Held for the whole load, so a second thread waits for the outcome instead of seeing half the
  // handles. The reference returned outlives the lock, which works because `error` is not written
  // again once the first call is over.
  std::lock_guard lock(lib.mutex);
  if (lib.tried) return lib.error;
  lib.tried = true;
  // Dependencies come first: libavutil needs none of the others and libavformat comes last. A
  // header major of 59, for example, makes the first name libavutil.so.59, so a library of another
  // major version is not picked up.
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // RTLD_NOW resolves undefined functions here, so an incomplete installation fails at this
    // point with a message and not in the middle of decoding.
    lib.handles[i] = dlopen(kNames[i], RTLD_NOW | RTLD_LOCAL);
    if (!lib.handles[i]) {
      // dlerror() clears its message as it returns it, so it is read once; if it gives null, the
      // library's name stands in.
      const char* why = dlerror();
      lib.error = std::string("FFmpeg could not be loaded: ") + (why ? why : kNames[i]);
      return lib.error;
    }
  }
  // Goes through find() because the program's own av_log_set_level locks lib.mutex, which this
  // thread already holds, and std::mutex cannot be locked twice by one thread.
  if (lib.log_level)
    reinterpret_cast<void (*)(int)>(find("av_log_set_level"))(*lib.log_level);
  if (lib.log_callback)
    reinterpret_cast<void (*)(LogCallback)>(find("av_log_set_callback"))(lib.log_callback);
  return lib.error;
}

// The library's function `name`, loading the libraries first; a failure to
// load them is the caller's decoding error.
void* symbol(const char* name) {
  if (const auto& error = load()) throw DecodeError(DecodeErrorKind::Other, DecodeStage::Codec, *error);
  void* found = find(name);
  // The library name fixes only the major version, so an older minor release can load and still
  // lack a function.
  if (!found)
    throw DecodeError(DecodeErrorKind::Other, DecodeStage::Codec,
                      std::string("FFmpeg has no function ") + name);
  return found;
}

}  // namespace

// An empty result means the libraries are loaded and the forwarding functions can be called.
std::optional<std::string> ffmpeg_unavailable() { return load(); }

}  // namespace orvane::audio

// Each function the program calls, handed on to the loaded library.
#define ORV_FFMPEG(ret, name, params, args)                                                    \
  extern "C" ret name params {                                                                 \
    static const auto real = reinterpret_cast<decltype(&name)>(orvane::audio::symbol(#name)); \
    return real args;                                                                          \
  }

// Expands to a function whose static `real` is looked up on the first call and reused afterwards.
// If symbol() throws, the static stays unset and the next call throws again, so callers must
// expect a DecodeError from any of these. The parameters must match the header's declaration
// exactly, or the definition conflicts with it and does not compile.
ORV_FFMPEG(int, av_channel_layout_compare, (const AVChannelLayout* a, const AVChannelLayout* b), (a, b))
ORV_FFMPEG(int, av_channel_layout_copy, (AVChannelLayout* dst, const AVChannelLayout* src), (dst, src))
ORV_FFMPEG(void, av_channel_layout_uninit, (AVChannelLayout* layout), (layout))
ORV_FFMPEG(int, av_find_best_stream,
           (AVFormatContext* ic, enum AVMediaType type, int wanted, int related, const AVCodec** decoder, int flags),
           (ic, type, wanted, related, decoder, flags))
ORV_FFMPEG(AVFrame*, av_frame_alloc, (void), ())
ORV_FFMPEG(void, av_frame_free, (AVFrame** frame), (frame))
ORV_FFMPEG(void, av_frame_unref, (AVFrame* frame), (frame))
ORV_FFMPEG(void, av_free, (void* ptr), (ptr))
ORV_FFMPEG(void, av_freep, (void* ptr), (ptr))
ORV_FFMPEG(int, av_get_audio_frame_duration2, (AVCodecParameters* par, int frame_bytes), (par, frame_bytes))
ORV_FFMPEG(enum AVSampleFormat, av_get_packed_sample_fmt, (enum AVSampleFormat format), (format))
ORV_FFMPEG(int, av_log_format_line2,
           (void* ptr, int level, const char* fmt, va_list vl, char* line, int line_size, int* print_prefix),
           (ptr, level, fmt, vl, line, line_size, print_prefix))
ORV_FFMPEG(void*, av_malloc, (size_t size), (size))
ORV_FFMPEG(AVPacket*, av_packet_alloc, (void), ())
ORV_FFMPEG(void, av_packet_free, (AVPacket** pkt), (pkt))
ORV_FFMPEG(void, av_packet_unref, (AVPacket* pkt), (pkt))
ORV_FFMPEG(int, av_read_frame, (AVFormatContext* s, AVPacket* pkt), (s, pkt))
ORV_FFMPEG(int64_t, av_rescale, (int64_t a, int64_t b, int64_t c), (a, b, c))
ORV_FFMPEG(int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
ORV_FFMPEG(int, av_seek_frame, (AVFormatContext* s, int stream, int64_t timestamp, int flags),
           (s, stream, timestamp, flags))
ORV_FFMPEG(char*, av_strdup, (const char* s), (s))
ORV_FFMPEG(int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size), (errnum, errbuf, errbuf_size))
ORV_FFMPEG(AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ORV_FFMPEG(const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ORV_FFMPEG(void, avcodec_flush_buffers, (AVCodecContext* avctx), (avctx))
ORV_FFMPEG(void, avcodec_free_context, (AVCodecContext** avctx), (avctx))
ORV_FFMPEG(const char*, avcodec_get_name, (enum AVCodecID id), (id))
ORV_FFMPEG(int, avcodec_open2, (AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options),
           (avctx, codec, options))
ORV_FFMPEG(int, avcodec_parameters_to_context, (AVCodecContext* codec, const AVCodecParameters* par), (codec, par))
ORV_FFMPEG(int, avcodec_receive_frame, (AVCodecContext* avctx, AVFrame* frame), (avctx, frame))
ORV_FFMPEG(int, avcodec_send_packet, (AVCodecContext* avctx, const AVPacket* avpkt), (avctx, avpkt))
ORV_FFMPEG(AVFormatContext*, avformat_alloc_context, (void), ())
ORV_FFMPEG(void, avformat_close_input, (AVFormatContext** s), (s))
ORV_FFMPEG(int, avformat_find_stream_info, (AVFormatContext* ic, AVDictionary** options), (ic, options))
ORV_FFMPEG(int, avformat_open_input,
           (AVFormatContext** ps, const char* url, const AVInputFormat* fmt, AVDictionary** options),
           (ps, url, fmt, options))
ORV_FFMPEG(int, avformat_seek_file,
           (AVFormatContext* s, int stream, int64_t min_ts, int64_t ts, int64_t max_ts, int flags),
           (s, stream, min_ts, ts, max_ts, flags))
ORV_FFMPEG(AVIOContext*, avio_alloc_context,
           (unsigned char* buffer, int buffer_size, int write_flag, void* opaque,
            int (*read_packet)(void*, uint8_t*, int), int (*write_packet)(void*, uint8_t*, int),
            int64_t (*seek)(void*, int64_t, int)),
           (buffer, buffer_size, write_flag, opaque, read_packet, write_packet, seek))
ORV_FFMPEG(void, avio_context_free, (AVIOContext** s), (s))
ORV_FFMPEG(int64_t, avio_seek, (AVIOContext* s, int64_t offset, int whence), (s, offset, whence))
ORV_FFMPEG(int, swr_alloc_set_opts2,
           (struct SwrContext** ps, AVChannelLayout* out_layout, enum AVSampleFormat out_format, int out_rate,
            AVChannelLayout* in_layout, enum AVSampleFormat in_format, int in_rate, int log_offset, void* log_ctx),
           (ps, out_layout, out_format, out_rate, in_layout, in_format, in_rate, log_offset, log_ctx))
ORV_FFMPEG(int, swr_convert, (struct SwrContext* s, uint8_t** out, int out_count, const uint8_t** in, int in_count),
           (s, out, out_count, in, in_count))
ORV_FFMPEG(void, swr_free, (struct SwrContext** s), (s))
ORV_FFMPEG(int, swr_init, (struct SwrContext* s), (s))

// FFmpeg's log settings are kept until the libraries are loaded (setting
// them is no reason to load them) and handed on from then on.
extern "C" void av_log_set_level(int level) {
  orvane::audio::Library& lib = orvane::audio::library();
  {
    std::lock_guard lock(lib.mutex);
    // Covers the time before loading as well as a failed load, where there is no library to call.
    // Repeated calls overwrite each other, so load() applies the latest value.
    if (!lib.tried || lib.error) {
      lib.log_level = level;
      return;
    }
  }
  // Runs after the lock is released: once loading has succeeded the handles no longer change.
  reinterpret_cast<void (*)(int)>(orvane::audio::find("av_log_set_level"))(level);
}

extern "C" void av_log_set_callback(void (*callback)(void*, int, const char*, va_list)) {
  orvane::audio::Library& lib = orvane::audio::library();
  {
    std::lock_guard lock(lib.mutex);
    if (!lib.tried || lib.error) {
      lib.log_callback = callback;
      return;
    }
  }
  // Calling av_log_set_callback by name here would be this function again, so the real one is
  // taken from the handles.
  reinterpret_cast<void (*)(orvane::audio::LogCallback)>(orvane::audio::find("av_log_set_callback"))(callback);
}
