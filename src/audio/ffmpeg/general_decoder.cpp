/*
 * Decodes an audio file into float chunks: FFmpeg reads through a descriptor opened here, its
 * demuxer yields packets, the codec turns them into frames, and the converter makes those float.
 * The constructor opens everything; next() takes a frame from the codec, feeding packets when it
 * wants more, and passes it to convert(). seek() repositions and leaves a mark that next() uses up
 * by dropping the frames before the target. A chunk points into the decoder's own sample buffer,
 * so it must be used before the following next() and while the decoder lives.
 * decode_general_file() runs this loop to the end and gathers whole channels.
 */
#include "audio/ffmpeg/general_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "audio/finite_samples.h"
#include "audio/codecs/codec_registry.h"
#include "audio/ffmpeg/ffmpeg_library.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace {

constexpr const char* kLogTarget = "orvan_lib::audio::decode";

// Containers the general decoder opens; FFmpeg's demuxer names. Anything
// else (playlists, image sequences, network formats) is refused.
constexpr const char* kContainers =
    "wav,w64,aiff,ogg,matroska,mov,mp3,aac,flac,caf,au,ac3,eac3,dts,amr,wv,ape,tta,asf";

// FFmpeg's own messages at error level go to our log as warnings.
void ffmpeg_log(void* ptr, int level, const char* format, va_list args) {
  // FFmpeg's numbers grow as messages get less severe. The test is needed besides
  // av_log_set_level, because FFmpeg hands a custom callback messages of every level.
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  int print_prefix = 1;
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's intact. Text
  // beyond the line buffer is cut off.
  va_copy(copy, args);
  av_log_format_line2(ptr, level, format, copy, line, sizeof line, &print_prefix);
  va_end(copy);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) core::log::warn(kLogTarget, "{}", text);
}

// FFmpeg's log settings belong to the whole process, so the first decoder sets them and decoders
// opened at the same time wait for it.
void install_ffmpeg_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(ffmpeg_log);
  });
}

// A nested open asked for by a container (a reference to another file or
// URL) is refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

// `opaque` is the address of State::fd. A short read is passed on as it is, since FFmpeg asks
// again for the rest. The end of the file must be AVERROR_EOF and not 0, and a read interrupted by
// a signal is simply repeated.
int read_fd(void* opaque, std::uint8_t* buf, int size) {
  int fd = *static_cast<int*>(opaque);
  while (true) {
    ssize_t n = ::read(fd, buf, std::size_t(size));
    if (n > 0) return int(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
  int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE is a question about the file's length and must not move the position.
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a hint FFmpeg may mix into `whence`; lseek does not know it and would reject
  // the value.
  off_t r = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : std::int64_t(r);
}

// Describes the source only; chunks are float whatever this returns. Planar and packed variants
// count as the same, so S16P gives Int16. 24-bit audio arrives in 32-bit samples and is told apart
// by bits_per_raw_sample: 24 gives Int24, while 0 (unknown) or 32 gives Int32. Everything not
// listed, doubles included, is reported as Float32.
SampleFormat plain_format(const AVCodecParameters* par) {
  switch (av_get_packed_sample_fmt(AVSampleFormat(par->format))) {
    case AV_SAMPLE_FMT_U8: return SampleFormat::Int8;
    case AV_SAMPLE_FMT_S16: return SampleFormat::Int16;
    case AV_SAMPLE_FMT_S32:
      return par->bits_per_raw_sample > 0 && par->bits_per_raw_sample <= 24 ? SampleFormat::Int24
                                                                           : SampleFormat::Int32;
    default: return SampleFormat::Float32;
  }
}

[[noreturn]] void fail(int code, DecodeStage stage) {
  throw DecodeError(classify_ffmpeg_error(code), stage, ffmpeg_error_text(code));
}

}  // namespace

DecodeErrorKind classify_ffmpeg_error(int code) {
  switch (code) {
    case AVERROR_EOF: return DecodeErrorKind::EndOfStream;
    case AVERROR_INVALIDDATA: return DecodeErrorKind::DamagedData;
    default: return DecodeErrorKind::Other;
  }
}

std::string ffmpeg_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A negative result means FFmpeg has no description for the code, so the number itself is
  // reported.
  if (av_strerror(code, text, sizeof text) < 0)
    return "error " + std::to_string(code);
  return text;
}

// Owns the descriptor and every FFmpeg object of one decoder. It must stay at one address, because
// the I/O context keeps a pointer to `fd`; GeneralDecoder therefore holds it by unique_ptr.
struct GeneralDecoder::State {
  GeneralDecoderOptions options;
  int fd = -1;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  StreamInfo info;
  // Set once the demuxer has run out and the codec has been told so; from then on it only gives up
  // the frames it still holds.
  bool draining = false;
  bool finished = false;
  // A position in the stream more than a count: seek() sets it to the target, and frames dropped
  // before the target are left out.
  std::uint64_t frames_decoded = 0;
  // After a seek: the frame the next chunk must start at.
  std::optional<std::uint64_t> skip_to;
  // A WAV stream whose samples lie in blocks of a fixed frame count (ADPCM
  // and the like): where its first block starts and the size of one, so a
  // seek lands on the block holding the target by its byte position. The
  // demuxer's own seek maps time to bytes through the header's average byte
  // rate, which for such codecs is only approximate.
  std::int64_t blocks_start = -1;
  std::int64_t block_bytes = 0;
  // Above zero only when open() recognised such a stream; seek() chooses its method by this field.
  std::int64_t block_frames = 0;
  // After a block seek: frames still to drop before the target.
  std::uint64_t drop_frames = 0;

  // The conversion buffer and what the converter was set up for.
  std::vector<float> samples;
  AVChannelLayout swr_layout{};
  int swr_format = -1;
  int swr_rate = 0;

  ~State() {
    // The order matters: the demuxer goes before the I/O context it reads through, and the
    // descriptor goes last. avformat_close_input leaves a caller-supplied context alone, and
    // avio_context_free does not free the buffer. That buffer is reached through io->buffer
    // because FFmpeg may have replaced the one allocated in open().
    av_channel_layout_uninit(&swr_layout);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
    if (fd >= 0) ::close(fd);
  }

  bool cancelled() const { return options.cancelled && options.cancelled(); }

  void open(const std::string& path);
  // At the end of the stream: a container that states its length and
  // delivered clearly less was cut short.
  void check_complete() const {
    // With a stated length of 44100 frames, 35908 decoded still pass and 35907 count as cut short.
    // Without a stated length nothing is checked.
    constexpr std::uint64_t kSlack = 8192;  // codec delay and padding
    if (info.total_frames && frames_decoded + kSlack < *info.total_frames)
      throw DecodeError(DecodeErrorKind::DamagedData, DecodeStage::Read,
                        "the stream ends after " + std::to_string(frames_decoded) + " of " +
                            std::to_string(*info.total_frames) + " frames");
  }
  void convert(DecodedChunk& chunk);
  // Frames of the received frame that lie before the seek target; all of
  // them when the whole frame does.
  std::uint64_t frames_before_target() const;
};

std::uint64_t GeneralDecoder::State::frames_before_target() const {
  const AVStream* st = format->streams[stream];
  std::int64_t pts = frame->best_effort_timestamp;
  // A frame without a timestamp cannot be placed, so it is kept whole and taken as the target.
  if (pts == AV_NOPTS_VALUE) return 0;
  if (st->start_time != AV_NOPTS_VALUE) pts -= st->start_time;
  const std::int64_t at =
      av_rescale_q(pts, st->time_base, AVRational{1, int(info.sample_rate)});
  if (at >= std::int64_t(*skip_to)) return 0;
  // For target 10000, a frame of 1024 starting at 9216 loses 784; one starting at 8192 is 1808
  // early, which is capped to its 1024 frames. A negative start wraps in the unsigned subtraction
  // and still gives the right distance.
  return std::min<std::uint64_t>(*skip_to - std::uint64_t(at), std::uint64_t(frame->nb_samples));
}

void GeneralDecoder::State::open(const std::string& path) {
  if (auto missing = ffmpeg_unavailable()) throw DecodeError(DecodeErrorKind::Other, DecodeStage::Codec, *missing);
  install_ffmpeg_log();
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a pipe's open would wait for a writer
  if (fd < 0) throw DecodeError(DecodeErrorKind::Other, DecodeStage::Open, system_error_text(errno));
  // Checks the opened descriptor and not the path, so the file tested is the file read.
  // Non-blocking mode served only the open and is switched off afterwards.
  struct stat file_status {};
  if (::fstat(fd, &file_status) != 0 || !S_ISREG(file_status.st_mode))
    throw DecodeError(DecodeErrorKind::Other, DecodeStage::Open, kNotRegularFileText);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

  constexpr int kIoBuffer = 1 << 16;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) fail(AVERROR(ENOMEM), DecodeStage::Open);
  io = avio_alloc_context(buffer, kIoBuffer, 0, &fd, read_fd, nullptr, seek_fd);
  // The context takes over the buffer only when it is created, so on failure the buffer is freed
  // here.
  if (!io) {
    av_free(buffer);
    fail(AVERROR(ENOMEM), DecodeStage::Open);
  }
  format = avformat_alloc_context();
  if (!format) fail(AVERROR(ENOMEM), DecodeStage::Open);
  // Has to be set before avformat_open_input, which otherwise would try to open the hint name as a
  // file.
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = refuse_nested_open;
  // Must be allocated by FFmpeg's own allocator, because the context frees the string itself.
  format->format_whitelist = av_strdup(kContainers);

  // The name FFmpeg sees carries only the extension, as the probe's hint.
  std::string hint_name = "input";
  // The extension FLAC gives "input.flac"; a missing one, or one that is not valid UTF-8, leaves
  // plain "input", and the content alone decides.
  if (auto ext = path_extension(path); ext && is_valid_utf8(*ext))
    hint_name += "." + to_lower_unicode(*ext);
  int r = avformat_open_input(&format, hint_name.c_str(), nullptr, nullptr);
  if (r < 0) fail(r, DecodeStage::Probe);  // avformat_open_input freed the context
  // The WAV reader leaves the file at its first sample once it has read the
  // header.
  const std::int64_t header_end = avio_tell(format->pb);
  // May read packets to complete the stream parameters and so moves the file position, which is
  // why header_end is taken before it.
  r = avformat_find_stream_info(format, nullptr);
  if (r < 0) fail(r, DecodeStage::Probe);

  // No decoder is asked for here, so the chosen track may be one FFmpeg cannot decode; the check
  // below reports that by codec name.
  stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) throw DecodeError(DecodeErrorKind::Other, DecodeStage::Track, "no audio track");
  AVStream* st = format->streams[stream];
  const AVCodecParameters* par = st->codecpar;
  if (par->sample_rate <= 0)
    throw DecodeError(DecodeErrorKind::Other, DecodeStage::Track, "unknown sample rate");
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (!decoder)
    throw DecodeError(DecodeErrorKind::Other, DecodeStage::Codec,
                      std::string("no decoder for codec ") + avcodec_get_name(par->codec_id));
  // Lets the demuxer pass over cover pictures, video and other tracks. next() still checks each
  // packet's stream index.
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;

  codec = avcodec_alloc_context3(decoder);
  if (!codec) fail(AVERROR(ENOMEM), DecodeStage::Codec);
  r = avcodec_parameters_to_context(codec, par);
  if (r < 0) fail(r, DecodeStage::Codec);
  codec->pkt_timebase = st->time_base;
  codec->thread_count = 1;
  r = avcodec_open2(codec, decoder, nullptr);
  if (r < 0) fail(r, DecodeStage::Codec);
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  if (!packet || !frame) fail(AVERROR(ENOMEM), DecodeStage::Codec);

  // Asks how many frames one block of block_align bytes holds. Stereo 16-bit PCM has blocks of 4
  // bytes with 1 frame; mono 4-bit IMA ADPCM with 1024-byte blocks has 2041. Where FFmpeg cannot
  // tell, the fields keep their defaults and seeking goes by time.
  if (std::string_view(format->iformat->name) == "wav" && par->block_align > 0 && header_end > 0) {
    const int per_block = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), par->block_align);
    if (per_block > 0) {
      blocks_start = header_end;
      block_bytes = par->block_align;
      block_frames = per_block;
    }
  }

  info.sample_rate = std::uint32_t(par->sample_rate);
  info.channels = std::uint16_t(par->ch_layout.nb_channels);
  info.sample_format = plain_format(par);
  info.container = format->iformat->name;
  info.codec = decoder->name;
  // A length guessed from the bit rate is left out, since check_complete() would take the error of
  // the guess for a damaged file.
  if (format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
    // The stream's length counts in its own time base, the container's in microseconds: 2500000 at
    // 44100 Hz gives 110250 frames.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      info.total_frames = std::uint64_t(
          av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate}));
    else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)  // Matroska
      info.total_frames = std::uint64_t(av_rescale(format->duration, par->sample_rate, AV_TIME_BASE));
  }
}

void GeneralDecoder::State::convert(DecodedChunk& chunk) {
  AVChannelLayout& in_layout = frame->ch_layout;
  const int channels = in_layout.nb_channels;
  if (channels <= 0) fail(AVERROR_INVALIDDATA, DecodeStage::Decode);
  // The converter is kept from frame to frame and rebuilt only when the format, rate or channel
  // layout differs, as when a stream goes from stereo to mono. The layout is copied because the
  // frame's own is released after each call.
  if (!swr || frame->format != swr_format || frame->sample_rate != swr_rate ||
      av_channel_layout_compare(&in_layout, &swr_layout) != 0) {
    swr_free(&swr);
    av_channel_layout_uninit(&swr_layout);
    AVSampleFormat out = options.layout == ChunkLayout::Planar ? AV_SAMPLE_FMT_FLTP
                                                               : AV_SAMPLE_FMT_FLT;
    // Layout and rate are the same on both sides, so this changes only the sample type and whether
    // channels are interleaved; nothing is mixed or resampled.
    int r = swr_alloc_set_opts2(&swr, &in_layout, out, frame->sample_rate, &in_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    if (r >= 0) r = swr_init(swr);
    if (r < 0) fail(r, DecodeStage::Decode);
    r = av_channel_layout_copy(&swr_layout, &in_layout);
    if (r < 0) fail(r, DecodeStage::Decode);
    swr_format = frame->format;
    swr_rate = frame->sample_rate;
  }
  const std::size_t frames = std::size_t(frame->nb_samples);
  const std::size_t needed = frames * std::size_t(channels);
  // Grows but never shrinks, so most calls need no allocation. Growing can move the storage, and
  // the samples are overwritten in either case, which ends the life of the previous chunk.
  if (samples.size() < needed) samples.resize(needed);
  std::vector<std::uint8_t*> planes;
  if (options.layout == ChunkLayout::Planar) {
    // Channels lie one after another: with 1024 frames, channel 1 starts at float 1024.
    for (int c = 0; c < channels; ++c)
      planes.push_back(reinterpret_cast<std::uint8_t*>(samples.data() + std::size_t(c) * frames));
  } else {
    planes.push_back(reinterpret_cast<std::uint8_t*>(samples.data()));
  }
  // Uses extended_data because `data` has room for only eight plane pointers, too few for planar
  // audio with more channels.
  int done = swr_convert(swr, planes.data(), frame->nb_samples,
                         const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
  if (done < 0) fail(done, DecodeStage::Decode);
  // A stream that changes its rate part way would play at the wrong speed
  // as one stream; samples that are not numbers mean a misread format.
  if (std::uint32_t(frame->sample_rate) != info.sample_rate)
    throw DecodeError(DecodeErrorKind::Other, DecodeStage::Decode,
                      fmt::format("the sample rate changes part way, from {} Hz to {} Hz", info.sample_rate,
                                  frame->sample_rate));
  bool finite = true;
  // Planes are checked one by one and only up to `done`, as anything behind that may be left over
  // from an earlier frame.
  if (options.layout == ChunkLayout::Planar) {
    for (int c = 0; c < channels; ++c)
      finite = finite && all_finite(std::span<const float>(samples.data() + std::size_t(c) * frames, std::size_t(done)));
  } else {
    finite = all_finite(std::span<const float>(samples.data(), std::size_t(done) * std::size_t(channels)));
  }
  if (!finite) throw DecodeError(DecodeErrorKind::Other, DecodeStage::Decode, kNonFiniteSamples);
  chunk.frames = std::size_t(done);
  chunk.channels = std::uint16_t(channels);
  chunk.sample_rate = std::uint32_t(frame->sample_rate);
  chunk.layout = options.layout;
  chunk.data_ = samples.data();
  // The distance between planes is the frame's full length, even if fewer frames were converted or
  // next() trims the chunk.
  chunk.stride_ = frames;
  frames_decoded += std::uint64_t(done);
}

GeneralDecoder::GeneralDecoder(const std::string& path, GeneralDecoderOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->open(path);
}

GeneralDecoder::~GeneralDecoder() = default;

const StreamInfo& GeneralDecoder::info() const { return state_->info; }

std::uint64_t GeneralDecoder::frames_decoded() const { return state_->frames_decoded; }

// Asks the codec for a frame first and reads a packet only when it has none, since one packet can
// yield several frames or none. After the end, further calls return EndOfStream until seek()
// clears `finished`.
DecodeStep GeneralDecoder::next(DecodedChunk& chunk) {
  State& s = *state_;
  while (!s.finished) {
    int r = avcodec_receive_frame(s.codec, s.frame);
    if (r == 0) {
      // Releases the frame on every way out, including `continue` and an exception from convert().
      // The chunk is unaffected, as its samples were converted into the decoder's buffer.
      struct Unref {
        AVFrame* f;
        ~Unref() { av_frame_unref(f); }
      } unref{s.frame};
      if (s.frame->nb_samples <= 0) continue;
      std::uint64_t skip = 0;
      // Only one of drop_frames and skip_to is ever in force, because each kind of seek clears the
      // other. With 1500 to drop and frames of 1024, the first frame goes entirely and the next
      // loses 476.
      if (s.drop_frames > 0) {
        const auto got = std::uint64_t(s.frame->nb_samples);
        if (s.drop_frames >= got) {  // wholly before the target
          s.drop_frames -= got;
          continue;
        }
        skip = s.drop_frames;
        s.drop_frames = 0;
      } else if (s.skip_to) {
        skip = s.frames_before_target();
        if (skip == std::uint64_t(s.frame->nb_samples)) continue;  // wholly before the target
        s.skip_to.reset();
      }
      s.convert(chunk);
      // The whole frame was converted and counted, so the skipped part is taken back here.
      // Skipping 476 of 1024 stereo frames leaves 548 and moves the pointer by 952 floats when
      // interleaved, or by 476 when planar, where the unchanged stride shifts every channel alike.
      if (skip > 0) {
        chunk.frames -= std::size_t(skip);
        chunk.data_ += chunk.layout == ChunkLayout::Interleaved ? skip * chunk.channels : skip;
        s.frames_decoded -= skip;
      }
      return DecodeStep::Chunk;
    }
    if (r == AVERROR_EOF) {
      // Set before the check, so that if the check throws, a later call reports the end and does
      // not ask the codec again.
      s.finished = true;
      s.check_complete();
      break;
    }
    if (r != AVERROR(EAGAIN)) fail(r, DecodeStage::Decode);
    if (s.draining) {  // a drained decoder must end with EOF; be safe anyway
      s.finished = true;
      s.check_complete();
      break;
    }

    // The decoder wants input: the next packet of our track.
    if (s.cancelled()) return DecodeStep::Cancelled;
    r = av_read_frame(s.format, s.packet);
    if (r == AVERROR_EOF) {
      // The null packet tells the codec that no more input comes, so it releases the frames it was
      // holding back.
      s.draining = true;
      r = avcodec_send_packet(s.codec, nullptr);
      if (r < 0 && r != AVERROR_EOF) fail(r, DecodeStage::Decode);
      continue;
    }
    if (r < 0) fail(r, DecodeStage::Read);
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      if (s.cancelled()) return DecodeStep::Cancelled;
      continue;
    }
    // The codec takes its own reference to the data, so the packet can be released at once and
    // used for the next read.
    r = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    if (r < 0 && r != AVERROR(EAGAIN)) fail(r, DecodeStage::Decode);
    // Stopping here loses nothing: the packet is already with the codec, and a later next()
    // carries on from it.
    if (s.cancelled()) return DecodeStep::Cancelled;
  }
  return DecodeStep::EndOfStream;
}

// Only moves the demuxer and records what to drop; the exact frame is reached in the next() calls
// that follow.
void GeneralDecoder::seek(std::uint64_t target) {
  State& s = *state_;
  s.drop_frames = 0;
  if (s.block_frames > 0) {
    // To the start of the block that holds the target, by its byte position;
    // the frames before the target are dropped as they are decoded. A
    // position past the end ends the stream.
    const std::uint64_t block = target / std::uint64_t(s.block_frames);
    // The last block whose byte position still fits in 64 signed bits, so a huge target cannot
    // overflow the multiplication.
    const std::uint64_t limit = std::uint64_t(INT64_MAX - s.blocks_start) / std::uint64_t(s.block_bytes);
    const std::int64_t pos = s.blocks_start + std::int64_t(std::min(block, limit)) * s.block_bytes;
    const int r = av_seek_frame(s.format, s.stream, pos, AVSEEK_FLAG_BYTE);
    if (r < 0) fail(r, DecodeStage::Read);
    // Throws away what the codec holds from the old position. It is also needed after the end of
    // the stream, because a drained codec takes no packets until it is flushed.
    avcodec_flush_buffers(s.codec);
    s.draining = false;
    s.finished = false;
    s.skip_to.reset();
    // With blocks of 2041 frames in 1024 bytes starting at byte 60, target 5000 lies in block 2:
    // the file goes to byte 2108 and 5000 - 4082 = 918 frames are dropped.
    s.drop_frames = target - block * std::uint64_t(s.block_frames);
    s.frames_decoded = target;
    return;
  }
  const AVStream* st = s.format->streams[s.stream];
  std::int64_t ts = av_rescale_q(std::int64_t(std::min<std::uint64_t>(target, INT64_MAX / 4)),
                                 AVRational{1, int(s.info.sample_rate)}, st->time_base);
  // Timestamps may start above zero; frames_before_target() subtracts the same offset again.
  if (st->start_time != AV_NOPTS_VALUE) ts += st->start_time;
  // The upper limit equals the target and the lower one is open, so the demuxer may land early but
  // not late. Early frames can be dropped by skip_to, while missing ones could not be made up.
  const int r = avformat_seek_file(s.format, s.stream, INT64_MIN, ts, ts, 0);
  if (r < 0) fail(r, DecodeStage::Read);
  avcodec_flush_buffers(s.codec);
  s.draining = false;
  s.finished = false;
  s.skip_to = target;
  s.frames_decoded = target;
}

AudioBuffer decode_general_file(const std::string& path, const std::function<bool()>& cancelled) {
  GeneralDecoderOptions options;
  options.layout = ChunkLayout::Planar;
  options.cancelled = cancelled;
  GeneralDecoder decoder(path, options);
  AudioBuffer buffer;
  buffer.sample_rate = decoder.info().sample_rate;
  buffer.sample_format = decoder.info().sample_format;
  std::size_t channels = decoder.info().channels;
  buffer.samples.resize(channels);
  // The stated length comes from the file, so memory is reserved ahead only below 2^28 frames,
  // which is 1 GiB of floats per channel. Longer files grow as they decode.
  if (auto total = decoder.info().total_frames; total && *total < (std::uint64_t(1) << 28))
    for (auto& ch : buffer.samples) ch.reserve(std::size_t(*total));
  DecodedChunk chunk;
  while (true) {
    DecodeStep step = decoder.next(chunk);
    if (step == DecodeStep::EndOfStream) break;
    if (step == DecodeStep::Cancelled)
      throw DecodeError(DecodeErrorKind::Other, DecodeStage::Read, "cancelled");
    // A stream whose channel count changes part-way keeps the first count;
    // channels it lacks are filled with silence.
    if (buffer.samples.empty()) buffer.samples.resize(chunk.channels);
    // Every channel grows by chunk.frames each time, so all stay the same length. A mono chunk of
    // 1024 in a stereo buffer adds 1024 zeros to channel 1; channels beyond the buffer's count are
    // left out.
    for (std::size_t c = 0; c < buffer.samples.size(); ++c) {
      auto& out = buffer.samples[c];
      if (c < chunk.channels) {
        auto in = chunk.channel(c);
        out.insert(out.end(), in.begin(), in.end());
      } else {
        out.resize(out.size() + chunk.frames, 0.0f);
      }
    }
  }
  if (buffer.frames() == 0) throw DecodeError(DecodeErrorKind::EndOfStream, DecodeStage::Decode,
                                              "no audio could be decoded");
  // Taken from the buffer and not from the stream information, which may have stated no channels
  // until the first chunk supplied them.
  buffer.channels = std::uint16_t(buffer.samples.size());
  return buffer;
}

FileOutcome<AudioBuffer> decode_general_file_isolated(const std::string& path,
                                                      const std::function<bool()>& cancelled) {
  return run_isolated(path, [&] { return decode_general_file(path, cancelled); });
}

}  // namespace orvane::audio
