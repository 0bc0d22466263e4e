/*
 * Encodes audio into a temporary file and puts it in place with a rename, so the target's name
 * goes from the old content to the finished new content. write_audio_file drives this; when its
 * rename fails, copy_then_rename makes a second temporary file in the target's own folder and
 * renames that instead. A TempGuard owns each temporary file and deletes it on every exit unless
 * the rename has consumed it.
 */
#include "audio/safe_write.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "audio/audio_error.h"
#include "audio/codecs/codec_registry.h"
#include "audio/io/file_io.h"
#include "audio/text_util.h"

namespace orvane::audio {

namespace fs = std::filesystem;

namespace {

// Keeps names apart between threads of this process; the process id in the name does so between
// processes.
std::atomic<std::uint64_t> g_temp_counter{0};

// Removes a path, ignoring every error.
void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// Removes the temporary file unless released.
class TempGuard {
 public:
  explicit TempGuard(fs::path p) : path_(std::move(p)) {}
  ~TempGuard() {
    if (!path_.empty()) remove_quietly(path_);
  }
  void release() { path_.clear(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Copies from the current offsets until end of file. A write may take fewer bytes than offered, so
// the inner loop continues with the rest, and interrupted calls are repeated.
void copy_contents(int from, int to) {
  std::vector<char> buf(std::size_t(1) << 20);
  while (true) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_system_error(errno);
    if (n == 0) return;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buf.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw_system_error(errno);
      done += w;
    }
  }
}

// Copies `from` into a new file beside `target`, then renames that over the
// target. The target itself is never opened for writing.
void copy_then_rename(const fs::path& from, const fs::path& target) {
  // The explicit "." matters for a bare name: without it temp_path_for would choose the system's
  // temporary folder, which may be on another filesystem, where rename can't reach the target.
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path local = create_temp_file_for(folder / target.filename());
  TempGuard guard(local);
  FileHandle source(from.string(), FileHandle::Mode::Read);
  int fd = ::open(local.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_system_error(errno);
  try {
    copy_contents(source.fd(), fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    // Saved first because close may change errno.
    int e = errno;
    ::close(fd);
    throw_system_error(e);
  }
  // Some filesystems report a failed write only at close, so this too is checked before the target
  // is replaced.
  if (::close(fd) != 0) throw_system_error(errno);
  if (::rename(local.c_str(), target.c_str()) != 0) throw_system_error(errno);
  guard.release();
}

}  // namespace

fs::path temp_path_for(const fs::path& target) {
  std::uint64_t n = g_temp_counter.fetch_add(1);
  fs::path name = target.filename();
  // Stands in when the target has no usable file name: empty, "." or "..".
  std::string stem = "unknown", ext;
  if (!name.empty() && name != "." && name != "..") {
    std::string file = name.string();
    auto e = path_extension(name);
    if (e) {
      // Cuts off the extension and its dot: "take.wav" has 8 bytes and an extension of 3, which
      // leaves 4, "take". For process 4711 and counter 0 the result is
      // ".take.velcodex-4711-0.wav".
      stem = utf8_lossy(file.substr(0, file.size() - e->size() - 1));
      ext = "." + utf8_lossy(*e);
    } else {
      stem = utf8_lossy(file);
    }
  }
  std::string temp = fmt::format(".{}.velcodex-{}-{}{}", stem, ::getpid(), n, ext);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = fs::temp_directory_path();
  return folder / temp;
}

fs::path create_temp_file_for(const fs::path& target) {
  for (int attempt = 0;; ++attempt) {
    fs::path p = temp_path_for(target);
    // O_EXCL makes creation fail if the name exists, even as a symbolic link. Each retry draws a
    // new counter value, and after 101 taken names the error is thrown.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return p;
    }
    if (errno != EEXIST || attempt >= 100) throw_system_error(errno);
  }
}

void write_audio_file(const AudioFile& file, const fs::path& target) {
  // The temporary name's stem and extension are made valid text; its folder
  // is whatever bytes the target's folder has.
  fs::path folder = target.parent_path().empty() ? fs::temp_directory_path() : target.parent_path();
  std::unique_ptr<Codec> codec = codec_for_path(target);
  std::string ext;
  if (auto e = path_extension(target); e && is_valid_utf8(*e)) ext = to_lower_unicode(*e);

  std::optional<AudioMetadata> metadata = file.metadata;
  // The buffer is what gets encoded, so its format replaces whatever the metadata said about the
  // source.
  if (metadata && file.buffer) {
    metadata->sample_rate = file.buffer->sample_rate;
    metadata->channels = file.buffer->channels;
    metadata->bits_per_sample = bits_per_sample(file.buffer->sample_format);
    metadata->format_tag = wav_format_tag(file.buffer->sample_format);
  }
  const AudioBuffer* buffer = file.buffer ? &*file.buffer : nullptr;

  TempGuard temp(create_temp_file_for(target));
  const std::string temp_text = temp.path().string();
  const OnePassEncoder* one_pass = codec->as_any();
  // Here audio and metadata are encoded together and written once; otherwise the metadata is added
  // to the file already encoded.
  if (ext == "wv" && metadata && one_pass) {
    write_file_bytes(temp_text, one_pass->encode_with_metadata(buffer, *metadata));
  } else {
    codec->encode_to_file(buffer, temp_text);
    if (metadata) codec->write_metadata(temp_text, *metadata);
  }

  if (::rename(temp.path().c_str(), target.c_str()) == 0) {
    temp.release();
    return;
  }
  // Kept because the copy below changes errno, and the first failure is the one reported if the
  // copy fails with an AudioError.
  int rename_error = errno;
  try {
    // Covers a temporary file on another filesystem, as can happen for a bare name. Afterwards the
    // guard, not released, deletes the first temporary file.
    copy_then_rename(temp.path(), target);
  } catch (const AudioError&) {
    throw FileSystemError(rename_error, system_error_text(rename_error));
  }
}

}  // namespace orvane::audio
