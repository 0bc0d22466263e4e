/*
 * Packs fingerprints into a compact blob and reads such blobs back, along with an older flat
 * layout. Encoding writes the fields as columns, each holding one field for the whole run of
 * frames, and deflates them behind an 8-byte header. Decoding derives the sizes it expects from
 * the stored count and gives an empty optional when they or a frame's bits do not fit. The lookups
 * on top turn that answer into not saved, unusable or ready, for one file or for many in parallel.
 */
#include "analysis/fpz1.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "analysis/raw_deflate.h"

namespace orvane::analysis {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'F', 'P', 'Z', '1'};

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Each byte is widened before its shift, since a byte of 128 or more shifted by 24 as a plain int
// would reach the sign bit.
std::uint32_t get_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Per frame 4 bytes of sub-fingerprint, 4 of mask and 2 of order, then one loud bit per frame
// rounded up to whole bytes: 9 frames take 90 + 2 = 92. The encoder's column order and the
// decoder's offsets 4n, 8n and 10n depend on this sum.
std::uint64_t payload_size(std::uint64_t n) { return 10 * n + (n + 7) / 8; }

// A frame's 8 weak-bit indices: the first of the store, bit 0 for those it lacks.
std::array<std::uint8_t, 8> frame_weak_bits(const WeakBitStore& store, std::size_t frame) {
  std::array<std::uint8_t, 8> out{};
  const auto got = store.indices(frame);
  for (std::size_t j = 0; j < std::min<std::size_t>(8, got.size()); ++j) out[j] = got[j];
  return out;
}

}  // namespace

// Needs 8 different weak bits in every frame and one loud bit per sub-fingerprint, because the
// decoder works from the count alone and rejects a mask without exactly 8 bits or a payload of
// another size.
std::vector<std::uint8_t> encode_fpz1(const AudioFingerprint& fp) {
  const std::uint64_t n = fp.subs.size();
  std::vector<std::uint8_t> payload;
  payload.reserve(payload_size(n));
  std::uint32_t prev = 0;
  for (auto s : fp.subs) {
    put_u32(payload, s ^ prev);
    prev = s;
  }
  std::vector<std::array<std::uint8_t, 8>> weak(n);
  for (std::size_t f = 0; f < n; ++f) weak[f] = frame_weak_bits(fp.weak, f);
  std::uint32_t prev_mask = 0;
  for (std::size_t f = 0; f < n; ++f) {
    std::uint32_t mask = 0;
    for (auto i : weak[f]) mask |= std::uint32_t{1} << (i % 32);
    put_u32(payload, mask ^ prev_mask);
    prev_mask = mask;
  }
  // The mask loses the order of the weak bits, so the ranks of the first three within the sorted
  // eight are kept, 3 bits each. For 9, 3, 30, 25, 1, 5, 12, 20 the ranks are 3, 1 and 7, giving 3
  // + 8 + 448 = 459. The other five come back in ascending order: 1, 5, 12, 20, 25.
  for (std::size_t f = 0; f < n; ++f) {
    auto sorted = weak[f];
    std::sort(sorted.begin(), sorted.end());
    auto position = [&](std::uint8_t x) {
      return static_cast<std::uint16_t>(std::find(sorted.begin(), sorted.end(), x) - sorted.begin());
    };
    put_u16(payload, static_cast<std::uint16_t>(position(weak[f][0]) + 8 * position(weak[f][1]) +
                                                64 * position(weak[f][2])));
  }
  // Bounded by the words that exist, so a loud_bits larger than the store cannot read past its
  // end.
  const std::size_t loud_bytes = std::min<std::size_t>((fp.loud_bits + 7) / 8, 8 * fp.loud_words.size());
  for (std::size_t b = 0; b < loud_bytes; ++b)
    payload.push_back(static_cast<std::uint8_t>(fp.loud_words[b / 8] >> (8 * (b % 8))));

  std::vector<std::uint8_t> out;
  out.reserve(8 + payload.size() / 2);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_u32(out, static_cast<std::uint32_t>(n));
  raw_deflate_append(payload, out);
  return out;
}

std::vector<std::uint64_t> bytes_to_words(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint64_t> words((bytes.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) words[i / 8] |= std::uint64_t{bytes[i]} << (8 * (i % 8));
  return words;
}

// Undoes the encoder's XOR chain: stored 5 and 2 come back as 5 and 5 ^ 2 = 7. One wrong group
// therefore spoils the values after it too.
std::vector<std::uint32_t> xor_undelta_u32(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> out;
  out.reserve(bytes.size() / 4);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    acc ^= get_u32(bytes.data() + i);
    out.push_back(acc);
  }
  return out;
}

namespace {

std::optional<AudioFingerprint> decode_fpz1(std::span<const std::uint8_t> blob) {
  if (blob.size() < 8) return std::nullopt;
  const std::uint64_t n = get_u32(blob.data() + 4);
  const std::uint64_t expected = payload_size(n);
  const auto stream = blob.subspan(8);
  // A count the stream could never inflate to is damage, found before any
  // room is made for it.
  if (expected > max_inflated_size(stream.size())) return std::nullopt;
  // One byte of room beyond the expected size lets a stream that is too long show up as a size
  // mismatch instead of passing as a cut-off match.
  auto inflated = raw_inflate(stream, static_cast<std::size_t>(expected + 1));
  if (!inflated || inflated->bytes.size() != expected) return std::nullopt;
  const auto payload = std::span<const std::uint8_t>(inflated->bytes);

  AudioFingerprint fp;
  fp.subs = xor_undelta_u32(payload.subspan(0, 4 * n));
  const auto masks = xor_undelta_u32(payload.subspan(4 * n, 4 * n));
  fp.weak = weak_bits_with_capacity(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Exactly 8 set bits also keep the fill of `ascending` below within its 8 slots.
    if (std::popcount(masks[i]) != 8) return std::nullopt;
    std::array<std::uint8_t, 8> ascending{};
    std::size_t m = 0;
    for (std::uint8_t bit = 0; bit < 32; ++bit)
      if ((masks[i] >> bit) & 1U) ascending[m++] = bit;
    const std::uint16_t order =
        static_cast<std::uint16_t>(payload[8 * n + 2 * i] | payload[8 * n + 2 * i + 1] << 8);
    const std::array<std::size_t, 3> first = {order & 7U, (order >> 3) & 7U, (order >> 6) & 7U};
    // The three weakest are three different bits; a repeat is damage (it
    // would give a frame fewer than 8 weak bits).
    if (first[0] == first[1] || first[0] == first[2] || first[1] == first[2]) return std::nullopt;
    std::array<std::uint8_t, 8> weak{};
    std::array<bool, 8> taken{};
    std::size_t w = 0;
    for (auto p : first) {
      weak[w++] = ascending[p];
      taken[p] = true;
    }
    for (std::size_t p = 0; p < 8 && w < 8; ++p)
      if (!taken[p]) weak[w++] = ascending[p];
    push_weak_bits(fp.weak, weak);
  }
  fp.loud_words = bytes_to_words(payload.subspan(10 * n));
  fp.loud_bits = n;
  return fp;
}

// The flat layout is the count, 4 bytes per sub-fingerprint, 5 bytes of weak bits per frame and
// the loud bits, so 9 frames need 4 + 81 + 2 = 87 bytes. The exact size test comes before any
// resize, which keeps a wild count from allocating. The caller has already made sure of the first
// 4 bytes.
std::optional<AudioFingerprint> decode_unpacked(std::span<const std::uint8_t> blob) {
  const std::uint64_t n = get_u32(blob.data());
  if (blob.size() != 4 + 9 * n + (n + 7) / 8) return std::nullopt;
  AudioFingerprint fp;
  fp.subs.resize(n);
  for (std::size_t i = 0; i < n; ++i) fp.subs[i] = get_u32(blob.data() + 4 + 4 * i);
  fp.weak.per_frame = kWeakBitsPerFrame;
  fp.weak.bytes.assign(blob.begin() + static_cast<std::ptrdiff_t>(4 + 4 * n),
                       blob.begin() + static_cast<std::ptrdiff_t>(4 + 9 * n));
  fp.loud_words = bytes_to_words(blob.subspan(4 + 9 * n));
  fp.loud_bits = n;
  return fp;
}

}  // namespace

std::optional<AudioFingerprint> decode_fingerprint_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4) return std::nullopt;
  // Flat blobs have no magic; their count comes first. One would be taken for the packed form only
  // with a count of 828002374, the magic read as a little-endian number.
  auto fp = std::equal(kMagic.begin(), kMagic.end(), blob.begin()) ? decode_fpz1(blob) : decode_unpacked(blob);
  if (fp) fp->weak.per_frame = fp->subs.empty() ? 0 : kWeakBitsPerFrame;
  return fp;
}

SavedFingerprint saved_fingerprint(
    const std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>>& saved,
    const store::FileSignature& signature, std::uint64_t k) {
  const auto it = saved.find(signature.key);
  if (it == saved.end()) return NotSaved{};
  if (!it->second) return Unusable{};
  auto fp = decode_fingerprint_blob(*it->second);
  // Loudness is judged before the weak bits are cut, and an unusable entry stays distinct from a
  // missing one.
  if (!fp || fp->loud_count() < kMinLoudFrames) return Unusable{};
  truncate_weak_bits(fp->weak, k);
  return std::move(*fp);
}

std::vector<std::pair<std::uint64_t, SavedFingerprint>> load_saved_fingerprints(
    const std::vector<std::uint64_t>& positions,
    const std::unordered_map<std::string, std::optional<std::vector<std::uint8_t>>>& saved,
    const std::vector<std::optional<store::FileSignature>>& signatures, std::uint64_t k) {
  std::vector<std::pair<std::uint64_t, SavedFingerprint>> out(positions.size());
  // The results are sized beforehand and each index writes only its own slot, so the tasks need no
  // lock and the order holds whichever finishes first. The map and signatures are only read and
  // must not change meanwhile.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), 64),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i < r.end(); ++i) {
                        const std::uint64_t pos = positions[i];
                        out[i].first = pos;
                        if (pos >= signatures.size() || !signatures[pos]) {
                          out[i].second = NotSaved{};
                          continue;
                        }
                        out[i].second = saved_fingerprint(saved, *signatures[pos], k);
                      }
                    });
  return out;
}

}  // namespace orvane::analysis
