#include "audio/trim/sound_scan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include "audio/io/mapped_file.h"

namespace orvane::audio {

namespace {

// Samples tested together before the frames' kinds are looked at.
constexpr std::size_t kTileSamples = 4096;

// The unsigned integer in N bytes of the given byte order.
template <std::size_t N, bool LE>
inline std::uint64_t gather(const std::uint8_t* p) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < N; ++i) u |= std::uint64_t(p[LE ? i : N - 1 - i]) << (8 * i);
  return u;
}

// Signed integers of N <= 4 bytes: |s| / 2^(bits-1) > t is |s| > t * 2^(bits-1)
// exactly, and |s| is whole, so the test is |s| > floor(t * 2^(bits-1)).
template <std::size_t N, bool LE>
struct IntLoud {
  static constexpr std::size_t kWidth = N;
  std::uint32_t limit;
  bool operator()(const std::uint8_t* p) const {
    constexpr unsigned shift = unsigned(32 - 8 * N);
    const std::int32_t s = std::int32_t(std::uint32_t(gather<N, LE>(p)) << shift) >> shift;
    const std::uint32_t m = s < 0 ? 0u - std::uint32_t(s) : std::uint32_t(s);
    return m > limit;
  }
};

// Unsigned 8-bit with 128 as zero.
struct U8Loud {
  static constexpr std::size_t kWidth = 1;
  std::uint32_t limit;
  bool operator()(const std::uint8_t* p) const {
    const std::int32_t s = std::int32_t(*p) - 128;
    return std::uint32_t(s < 0 ? -s : s) > limit;
  }
};

// 32-bit floats against the largest float not above the threshold: with no
// float between it and the threshold, |x| > it is |x| > threshold.
template <bool LE>
struct F32Loud {
  static constexpr std::size_t kWidth = 4;
  float limit;
  bool operator()(const std::uint8_t* p) const {
    return std::fabs(std::bit_cast<float>(std::uint32_t(gather<4, LE>(p)))) > limit;
  }
};

template <bool LE>
struct F64Loud {
  static constexpr std::size_t kWidth = 8;
  double limit;
  bool operator()(const std::uint8_t* p) const { return std::fabs(std::bit_cast<double>(gather<8, LE>(p))) > limit; }
};

// Any other layout (or threshold) through the general sample reader.
struct GenericLoud {
  static constexpr std::size_t kWidth = 0;
  PcmLayout layout;
  double limit;
  bool operator()(const std::uint8_t* p) const { return std::fabs(read_pcm_samples(layout, p)) > limit; }
};

// Runs of frames of one kind in order; kinds alternate from `first_sound`.
struct Runs {
  bool first_sound = false;
  std::vector<std::uint32_t> lengths;

  void add(bool sound, std::uint32_t n) {
    if (lengths.empty()) {
      first_sound = sound;
      lengths.push_back(n);
      return;
    }
    const bool last_sound = (lengths.size() & 1) ? first_sound : !first_sound;
    if (last_sound == sound) {
      lengths.back() += n;
    } else {
      lengths.push_back(n);
    }
  }
  void feed(SilenceTracker& tracker) const {
    bool sound = first_sound;
    for (std::uint32_t n : lengths) {
      tracker.push_run(sound, n);
      sound = !sound;
    }
  }
  // The first and the last sound frame, counted from `origin`; none when
  // every frame is silent.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> sound_edges(std::uint64_t origin) const {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> out;
    bool sound = first_sound;
    std::uint64_t at = origin;
    for (std::uint32_t n : lengths) {
      if (sound) {
        if (!out) out.emplace(at, at);
        out->second = at + n - 1;
      }
      at += n;
      sound = !sound;
    }
    return out;
  }
};

// CH channels (0: `channels` at run time) of `width`-byte samples every
// `frame_size` bytes. Each tile's frames are classified without branches;
// tiles all of one kind become one run.
template <std::size_t CH, class Loud>
void scan_frames(const std::uint8_t* p, std::uint64_t frames, std::size_t channels, std::size_t width,
                 std::size_t frame_size, const Loud& loud, Runs& runs) {
  const std::size_t ch = CH ? CH : channels;
  const std::size_t w = Loud::kWidth ? Loud::kWidth : width;
  const std::size_t stride = CH && Loud::kWidth ? CH * Loud::kWidth : frame_size;
  const std::size_t tile = std::max<std::size_t>(1, kTileSamples / ch);
  std::uint8_t flags[kTileSamples];
  for (std::uint64_t done = 0; done < frames;) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(tile, frames - done));
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* f = p + i * stride;
      unsigned any = 0;
      for (std::size_t c = 0; c < ch; ++c) any |= unsigned(loud(f + c * w));
      flags[i] = std::uint8_t(any);
      count += any;
    }
    if (count == 0 || count == n) {
      runs.add(count != 0, std::uint32_t(n));
    } else {
      for (std::size_t i = 0; i < n; ++i) runs.add(flags[i] != 0, 1);
    }
    p += n * stride;
    done += n;
  }
}

template <class Loud>
void scan_block(const PcmBlock& pcm, const std::uint8_t* p, std::uint64_t frames, const Loud& loud, Runs& runs) {
  const std::size_t width = pcm.layout.width();
  const bool packed = Loud::kWidth && pcm.frame_size == pcm.channels * Loud::kWidth;
  if (packed && pcm.channels == 1)
    scan_frames<1>(p, frames, 1, width, pcm.frame_size, loud, runs);
  else if (packed && pcm.channels == 2)
    scan_frames<2>(p, frames, 2, width, pcm.frame_size, loud, runs);
  else
    scan_frames<0>(p, frames, pcm.channels, width, pcm.frame_size, loud, runs);
}

using Edges = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// The first and the last sound frame over `blocks` blocks, each block's own
// edges given by `block_edges`. Blocks are scanned a wave at a time on the
// work pool, as many as it has threads: forward from the start until a wave
// holds sound, then backward from the end down to the blocks already seen.
template <class BlockEdges>
Edges sound_edges(std::uint64_t blocks, const BlockEdges& block_edges) {
  const std::uint64_t wave = std::uint64_t(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::vector<Edges> found;
  // Blocks [from, from + n) at once, their edges combined.
  auto scan_wave = [&](std::uint64_t from, std::uint64_t n) {
    found.assign(std::size_t(n), std::nullopt);
    tbb::parallel_for(std::uint64_t(0), n, [&](std::uint64_t i) { found[std::size_t(i)] = block_edges(from + i); });
    Edges all;
    for (const Edges& e : found)
      if (e) all = all ? Edges(std::pair(all->first, e->second)) : e;
    return all;
  };
  Edges head;
  std::uint64_t seen = 0;  // blocks [0, seen) are scanned
  while (seen < blocks && !head) {
    const std::uint64_t n = std::min(wave, blocks - seen);
    head = scan_wave(seen, n);
    seen += n;
  }
  if (!head) return std::nullopt;
  for (std::uint64_t end = blocks; end > seen;) {
    const std::uint64_t n = std::min(wave, end - seen);
    if (const Edges tail = scan_wave(end - n, n)) return std::pair(head->first, tail->second);
    end -= n;
  }
  return head;
}

// `length` bytes at `offset`; false when the file ends first or cannot be read.
bool read_fully(int fd, std::size_t offset, std::uint8_t* out, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

std::size_t page_size() {
  static const std::size_t ps = std::size_t(::sysconf(_SC_PAGESIZE));
  return ps;
}

template <class Loud>
std::optional<RegionList> scan(const PcmBlock& pcm, double pad, bool gaps, const Loud& loud,
                               std::size_t block_bytes) {
  SilenceTracker tracker(pcm.sample_rate, pad, gaps);
  const std::size_t fs = std::max<std::size_t>(1, pcm.frame_size);
  // Whole pages of frames per block where a block holds that many, so most
  // pages belong to one block.
  const std::uint64_t page_frames = page_size();
  std::uint64_t per_block = std::max<std::uint64_t>(1, block_bytes / fs);
  if (per_block >= page_frames) per_block = per_block / page_frames * page_frames;
  const std::uint64_t blocks = (pcm.frames + per_block - 1) / per_block;
  const std::uint8_t* base = pcm.mapping ? pcm.mapping->bytes().data() : nullptr;

  tbb::enumerable_thread_specific<std::vector<std::uint8_t>> buffers;

  auto run_block = [&](std::uint64_t b) {
    const std::uint64_t first = b * per_block;
    const std::uint64_t n = std::min(per_block, pcm.frames - first);
    const std::uint8_t* p = pcm.bytes.data() + first * fs;
    const std::size_t offset = base ? std::size_t(p - base) : 0;
    const std::size_t length = std::size_t(n * fs);
    Runs runs;
    if (base && pcm.fd >= 0) {
      // Copied from the page cache into a buffer of the worker's own: no page
      // of the mapping is faulted in, mapped or dropped again.
      std::vector<std::uint8_t>& buffer = buffers.local();
      if (buffer.size() < length) buffer.resize(length);
      if (read_fully(pcm.fd, offset, buffer.data(), length)) {
        scan_block(pcm, buffer.data(), n, loud, runs);
        return runs;
      }
    }
    if (base) pcm.mapping->will_read(offset, length);
    scan_block(pcm, p, n, loud, runs);
    if (base) {
      // Pages shared with a neighbouring block may be dropped while it reads
      // them: they come back from the page cache unchanged.
      const std::size_t ps = page_size();
      const std::size_t from = offset / ps * ps;
      pcm.mapping->release(from, offset + length - from + ps - 1);
    }
    return runs;
  };

  if (!gaps) {
    // Without gap shortening the regions depend only on the first and the
    // last sound frame: the scan reads the head up to the first sound and the
    // tail back to the last, never the sound between them.
    const auto edges = sound_edges(blocks, [&](std::uint64_t b) { return run_block(b).sound_edges(b * per_block); });
    if (edges) {
      tracker.push_run(false, edges->first);
      tracker.push_run(true, edges->second - edges->first + 1);
      tracker.push_run(false, pcm.frames - edges->second - 1);
    } else {
      tracker.push_run(false, pcm.frames);
    }
  } else if (blocks == 1) {
    run_block(0).feed(tracker);
  } else if (blocks > 1) {
    std::uint64_t next = 0;
    const std::size_t tokens = std::size_t(2 * std::max(1, tbb::this_task_arena::max_concurrency()));
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::uint64_t>(tbb::filter_mode::serial_in_order,
                                              [&](tbb::flow_control& fc) -> std::uint64_t {
                                                if (next == blocks) {
                                                  fc.stop();
                                                  return 0;
                                                }
                                                return next++;
                                              }) &
            tbb::make_filter<std::uint64_t, Runs>(tbb::filter_mode::parallel, run_block) &
            tbb::make_filter<Runs, void>(tbb::filter_mode::serial_in_order,
                                         [&](const Runs& runs) { runs.feed(tracker); }));
  }
  return std::move(tracker).finish();
}

// The largest float not above t (t >= 0, not NaN).
float float_floor(double t) {
  if (std::isinf(t)) return std::numeric_limits<float>::infinity();
  if (t >= double(FLT_MAX)) return FLT_MAX;
  float f = float(t);
  if (double(f) > t) f = std::nextafter(f, 0.0f);
  return f;
}

}  // namespace

std::optional<RegionList> scan_sound_regions(const PcmBlock& pcm, double threshold, double pad, bool gaps,
                                             std::size_t block_bytes) {
  const PcmLayout& l = pcm.layout;
  const bool plain = !std::isnan(threshold) && threshold >= 0;
  auto go = [&](const auto& loud) { return scan(pcm, pad, gaps, loud, block_bytes); };
  if (plain && l.kind == PcmKind::Int && l.bytes >= 1 && l.bytes <= 4 && std::isfinite(threshold)) {
    const unsigned bits = l.unsigned8 ? 8 : unsigned(8 * l.bytes);
    const double scaled = std::ldexp(threshold, int(bits) - 1);
    if (scaled >= 4294967295.0) {  // no sample's magnitude (at most 2^31) exceeds it
      SilenceTracker tracker(pcm.sample_rate, pad, gaps);
      tracker.push_run(false, pcm.frames);
      return std::move(tracker).finish();
    }
    const auto limit = std::uint32_t(std::floor(scaled));
    if (l.unsigned8) return go(U8Loud{limit});
    switch (l.bytes * 2 + (l.little_endian ? 1 : 0)) {
      case 2: return go(IntLoud<1, false>{limit});
      case 3: return go(IntLoud<1, true>{limit});
      case 4: return go(IntLoud<2, false>{limit});
      case 5: return go(IntLoud<2, true>{limit});
      case 6: return go(IntLoud<3, false>{limit});
      case 7: return go(IntLoud<3, true>{limit});
      case 8: return go(IntLoud<4, false>{limit});
      default: return go(IntLoud<4, true>{limit});
    }
  }
  if (plain && l.kind == PcmKind::F32)
    return l.little_endian ? go(F32Loud<true>{float_floor(threshold)}) : go(F32Loud<false>{float_floor(threshold)});
  if (l.kind == PcmKind::F64)
    return l.little_endian ? go(F64Loud<true>{threshold}) : go(F64Loud<false>{threshold});
  return go(GenericLoud{l, threshold});
}

}  // namespace orvane::audio
