#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "audio/audio_error.h"
#include "audio/codecs/flac/flac_codec.h"
#include "audio/container/flac_blocks.h"
#include "audio/container/flac_cuesheet.h"
#include "fuzz_targets.h"

namespace orvane::fuzz {

namespace {

template <class F>
void expect_clean(F&& f) {
  try {
    f();
  } catch (const audio::AudioError&) {
    // A clear error is the right answer to damaged input.
  }
}

}  // namespace

int flac(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  audio::FlacCodec flac;
  expect_clean([&] { audio::flac_details_from_bytes(bytes); });
  expect_clean([&] {
    auto buf = flac.decode(bytes);
    if (buf.samples.size() != buf.channels) __builtin_trap();
    for (const auto& ch : buf.samples)
      if (ch.size() != buf.frames()) __builtin_trap();
  });
  expect_clean([&] { flac.read_metadata_from_bytes(bytes); });
  // The cue sheet mover over every block, whatever its type says.
  expect_clean([&] {
    for (const auto& b : audio::parse_flac_blocks(bytes).blocks) {
      const auto moved = audio::move_flac_cuesheet(b.data, [](std::uint64_t p) { return p / 2; });
      if (moved.size() != b.data.size()) __builtin_trap();
    }
  });

  // The file-based readers and the metadata writer on the same bytes.
  int fd = ::memfd_create("fuzz.flac", 0);
  if (fd < 0) return 0;
  if (size == 0 || ::write(fd, data, size) == ssize_t(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    expect_clean([&] { flac.info(path); });
    expect_clean([&] { flac.read_metadata(path); });
    expect_clean([&] {
      audio::AudioMetadata md;
      md.fields["TAG_Title"] = "fuzz";
      flac.write_metadata(path, md);
      if (flac.read_metadata(path).get("TAG_Title") != "fuzz") __builtin_trap();
    });
  }
  ::close(fd);
  return 0;
}

}  // namespace orvane::fuzz
