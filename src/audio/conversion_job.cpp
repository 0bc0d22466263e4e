/*
 * Supports conversion jobs with progress steps, staged files that delete themselves, and the
 * transfer of FLAC metadata. A staged file is created beside its original, filled and flushed, and
 * its guard unlinks it on destruction unless keep() was called. The FLAC splice uses the same
 * guard for a second temporary file, which it renames over the staged one.
 */
#include "audio/conversion_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>

#include "core/progress.h"
#include "audio/audio_error.h"
#include "audio/container/flac_blocks.h"
#include "audio/io/file_io.h"
#include "audio/safe_write.h"
#include "audio/text_util.h"

namespace orvane::audio {

void report_job_start(const core::AppHandle& app, std::atomic<std::uint64_t>& counter, std::uint64_t total,
                      std::string_view stage, const std::string& path) {
  const std::uint64_t n = counter.fetch_add(1);
  // fetch_add gives concurrent jobs distinct steps: with total 4 and n = 1 this is 200 / 4 = 50. A
  // total of 0 is treated as 1 to avoid dividing by zero.
  const std::uint64_t percent = (n + 1) * 100 / std::max<std::uint64_t>(total, 1);
  std::string name = std::filesystem::path(path).filename().string();
  if (!is_valid_utf8(name)) name.clear();
  core::report_status(app, stage, percent, name);
}

bool file_attributes_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void remove_staged(const std::vector<StagedPair>& staged) {
  for (const auto& s : staged) ::unlink(s.staged.c_str());
}

StagedRemoval::~StagedRemoval() {
  if (!kept_) ::unlink(path_.c_str());
}

StagedOutput::StagedOutput(const std::filesystem::path& original) : StagedRemoval(create_temp_file_for(original)) {}

void StagedOutput::write(std::span<const std::uint8_t> bytes) const {
  // There is no O_CREAT, so the file made by the constructor must still exist. O_TRUNC makes a
  // second write replace the first.
  int fd = ::open(path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw_system_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      throw_system_error(err);
    }
    done += std::size_t(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    throw_system_error(err);
  }
  if (::close(fd) != 0) throw_system_error(errno);
}

void splice_original_flac_metadata(const std::filesystem::path& original, const std::filesystem::path& staged,
                                   const FlacPositionMap& positions) {
  std::vector<std::uint8_t> original_head;
  {
    FileHandle file(original.string(), FileHandle::Mode::Read);
    original_head = read_flac_metadata_head(file);
  }
  // When the original isn't FLAC, the staged file stays as it was encoded.
  if (original_head.size() < 4 || !id_is(original_head.data(), "fLaC")) return;
  // The spliced stream goes to a new file beside the staged one, which it
  // then replaces: the encoded frames are copied across in pieces.
  FileHandle encoded(staged.string(), FileHandle::Mode::Read);
  const FlacSplicedHead spliced = splice_flac_head(original_head, read_flac_metadata_head(encoded), positions);
  StagedRemoval spliced_file(create_temp_file_for(staged));
  // Copies everything from the first encoded audio byte to the end behind the new head.
  write_file_with_range(spliced_file.path().string(), spliced.head, encoded, spliced.encoded_audio_offset,
                        encoded.length() - spliced.encoded_audio_offset);
  if (::rename(spliced_file.path().c_str(), staged.c_str()) != 0) throw_system_error(errno);
  // After the rename the temporary name no longer belongs to this guard, so it must not unlink it.
  // A failed rename throws before this and the guard cleans up.
  spliced_file.keep();
}

}  // namespace orvane::audio
