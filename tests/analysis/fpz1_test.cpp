// The stored fingerprint form: layout, round trip, the older unpacked form,
// damaged blobs, and loading saved fingerprints for a search.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "analysis/fpz1.h"

namespace orvane::analysis {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the value least significant byte first, the order in which get32 reads it back.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  // The top byte is cast before its shift, which makes the whole expression unsigned. The caller
  // must make sure that four bytes exist from `at` on.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Raw deflate through zlib directly, independent of the code under test.
Bytes deflate_raw(const Bytes& in) {
  z_stream zs{};
  // Negative window bits select raw deflate, with no zlib header or checksum around the stream.
  // The output buffer is sized from deflateBound so that one Z_FINISH call can write the whole
  // stream.
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}
Bytes inflate_raw(const Bytes& in) {
  z_stream zs{};
  inflateInit2(&zs, -15);
  // One mebibyte is the most this helper can unpack. A larger payload would not reach Z_STREAM_END
  // and would fail the expectation below.
  Bytes out(1 << 20);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}
// Skips the four magic bytes and the four-byte frame count. The blob must hold at least those
// eight bytes.
Bytes payload_of(const Bytes& blob) { return inflate_raw(Bytes(blob.begin() + 8, blob.end())); }
// The count is written as given and not checked against the payload, so a test can pair a sound
// stream with a payload of the wrong size.
Bytes fpz1_blob(std::uint32_t n, const Bytes& payload) {
  Bytes b = {'F', 'P', 'Z', '1'};
  put32(b, n);
  const Bytes z = deflate_raw(payload);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

// A fingerprint of n frames with the given weak bits in every frame and the
// first `loud` frames loud.
AudioFingerprint made(std::vector<std::uint32_t> subs, std::array<std::uint8_t, 8> weak, std::size_t loud) {
  AudioFingerprint fp;
  fp.weak = weak_bits_with_capacity(subs.size());
  for (std::size_t f = 0; f < subs.size(); ++f) {
    push_weak_bits(fp.weak, weak);
    // A new word starts at frames 0, 64, 128 and so on, before its first bit is set, so back() is
    // the word that holds frame f. Three frames with `loud` 2 give the single word 0b011.
    if (f % 64 == 0) fp.loud_words.push_back(0);
    if (f < loud) fp.loud_words.back() |= 1ULL << (f % 64);
  }
  // The size has to be read before subs is moved from on the next line.
  fp.loud_bits = subs.size();
  fp.subs = std::move(subs);
  return fp;
}

AudioFingerprint real_fingerprint() {
  std::vector<float> x(5512 * 3);
  double phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The phase is summed step by step, so the tone glides without jumps from 300 Hz to about
    // 1,950 Hz over the three seconds. The changing pitch gives the frames varied content.
    phase += 2 * std::numbers::pi * (300.0 + 0.1 * static_cast<double>(i)) / 5512.0;
    x[i] = static_cast<float>(0.4 * std::sin(phase) + 0.2 * std::sin(phase * 2.7));
  }
  return compute_fingerprint(x);
}

TEST(Fpz1, LayoutOfHeaderDeltasMasksOrderAndLoudBits) {
  const auto fp = made({5, 5, 7}, {9, 2, 30, 17, 4, 25, 11, 0}, 2);
  const Bytes blob = encode_fpz1(fp);
  ASSERT_GE(blob.size(), 8u);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), (Bytes{0x46, 0x50, 0x5A, 0x31}));
  EXPECT_EQ(get32(blob, 4), 3u);
  const Bytes p = payload_of(blob);
  // Each frame takes ten bytes: a four-byte delta, a four-byte mask and a two-byte order. The loud
  // bits follow, rounded up to whole bytes, so three frames need 30 + 1.
  ASSERT_EQ(p.size(), 30u + 1u);
  EXPECT_EQ(get32(p, 0), 5u);
  // Each value is stored as its XOR with the one before: 5 ^ 5 = 0 here, then 5 ^ 7 = 2.
  EXPECT_EQ(get32(p, 4), 0u);
  EXPECT_EQ(get32(p, 8), 2u);
  const std::uint32_t mask = 1u << 0 | 1u << 2 | 1u << 4 | 1u << 9 | 1u << 11 | 1u << 17 | 1u << 25 | 1u << 30;
  EXPECT_EQ(get32(p, 12), mask);
  EXPECT_EQ(get32(p, 16), 0u);  // unchanged mask
  // The order names the three weakest bits by their position in the ascending mask 0, 2, 4, 9, 11,
  // 17, 25, 30. Bits 9, 2 and 30 sit at positions 3, 1 and 7, so the word is 3 | 1 << 3 | 7 << 6 =
  // 459.
  EXPECT_EQ(p[24] | p[25] << 8, 459);
  EXPECT_EQ(p[30], 0b011);
}

TEST(Fpz1, OneFrameHasAnElevenBytePayload) {
  EXPECT_EQ(payload_of(encode_fpz1(made({1}, {0, 1, 2, 3, 4, 5, 6, 7}, 1))).size(), 11u);
}

TEST(Fpz1, RoundTripKeepsBitsLoudnessAndTheThreeWeakestInOrder) {
  const auto fp = real_fingerprint();
  ASSERT_GT(fp.subs.size(), 100u);
  const auto back = decode_fingerprint_blob(encode_fpz1(fp));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->subs, fp.subs);
  EXPECT_EQ(back->loud_bits, fp.loud_bits);
  EXPECT_EQ(back->loud_words, fp.loud_words);
  EXPECT_EQ(back->weak.per_frame, 8u);
  for (std::size_t f = 0; f < fp.subs.size(); ++f) {
    auto want = fp.weak.indices(f);
    // The mask keeps which eight bits are weak, but the order word ranks just three of them. The
    // other five come back in ascending order, so the expected list is sorted from its fourth
    // entry.
    std::sort(want.begin() + 3, want.end());
    ASSERT_EQ(back->weak.indices(f), want) << f;
  }
}

TEST(Fpz1, UnpackedFormIsReadWhenItsLengthIsExact) {
  const auto fp = made(std::vector<std::uint32_t>(30, 0xABCD1234u), {31, 30, 29, 28, 27, 26, 25, 24}, 25);
  Bytes blob;
  put32(blob, 30);
  for (auto s : fp.subs) put32(blob, s);
  blob.insert(blob.end(), fp.weak.bytes.begin(), fp.weak.bytes.end());
  for (int b = 0; b < 4; ++b) blob.push_back(static_cast<std::uint8_t>(fp.loud_words[0] >> (8 * b)));
  // 4 bytes of count, 30 * 4 of sub-fingerprints, 30 * 5 of weak bits (eight indices of five bits
  // each) and 4 of loud bits make 278.
  ASSERT_EQ(blob.size(), 278u);
  const auto back = decode_fingerprint_blob(blob);
  ASSERT_TRUE(back);
  // Full equality holds here, even with weak bits listed in descending order, because this form
  // stores all eight indices in sequence.
  EXPECT_EQ(*back, fp);

  // This form has no magic, so its length must match its count exactly: one byte more or less is
  // refused.
  Bytes longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(decode_fingerprint_blob(longer));
  EXPECT_FALSE(decode_fingerprint_blob(Bytes(blob.begin(), blob.end() - 1)));
}

TEST(Fpz1, DamagedBlobsAreUnusable) {
  const auto fp = made({1, 2, 3, 4}, {0, 1, 2, 3, 4, 5, 6, 7}, 4);
  const Bytes good = encode_fpz1(fp);
  Bytes payload = payload_of(good);  // 41 + 1 bytes
  ASSERT_EQ(payload.size(), 41u);

  Bytes one_more = payload;
  one_more.push_back(0);
  Bytes one_less(payload.begin(), payload.end() - 1);
  Bytes seven_weak = payload;
  // The masks start at byte 16, after four deltas. Later masks are stored as differences, so the
  // loss carries into the following frames too.
  seven_weak[16] &= 0xFE;  // frame 0 loses weak bit 0
  Bytes repeated_order = payload;
  // The order words start at byte 32, after 16 bytes of deltas and 16 of masks.
  repeated_order[32] = 0;  // frame 0: weakest, second and third all at position 0
  repeated_order[33] = 0;
  Bytes bad_stream = good;
  bad_stream[8] ^= 0xFF;
  bad_stream[9] ^= 0xFF;
  Bytes huge_count = good;
  // A count of 4,294,967,295 frames would need more than 40 billion payload bytes.
  huge_count[4] = huge_count[5] = huge_count[6] = huge_count[7] = 0xFF;

  struct Case {
    const char* name;
    Bytes blob;
  };
  // The payload cases are deflated afresh, so their streams unpack and the contents alone are at
  // fault. The last case lacks the magic and counts one frame, which needs at least 13 bytes
  // unpacked, but holds six.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"three bytes", {'F', 'P', 'Z'}},
      {"magic only", {'F', 'P', 'Z', '1'}},
      {"seven bytes", {'F', 'P', 'Z', '1', 4, 0, 0}},
      {"no stream", Bytes(good.begin(), good.begin() + 8)},
      {"cut stream", Bytes(good.begin(), good.end() - 3)},
      {"damaged stream", bad_stream},
      {"payload one byte long", fpz1_blob(4, one_more)},
      {"payload one byte short", fpz1_blob(4, one_less)},
      {"seven weak bits", fpz1_blob(4, seven_weak)},
      {"one position named twice in the order", fpz1_blob(4, repeated_order)},
      {"count no stream could hold", huge_count},
      {"unpacked form of the wrong length", {1, 0, 0, 0, 9, 9}},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_fingerprint_blob(c.blob)) << c.name;
  // The undamaged blob must still decode, or the refusals above would prove nothing.
  EXPECT_TRUE(decode_fingerprint_blob(good));
}

TEST(Fpz1, LoadingSavedFingerprints) {
  // Forty equal frames, of which `loud` are loud: 20 are enough for a usable fingerprint, 19 are
  // not.
  const auto with = [](std::size_t loud) { return encode_fpz1(made(std::vector<std::uint32_t>(40, 7), {0, 1, 2, 3, 4, 5, 6, 7}, loud)); };
  std::unordered_map<std::string, std::optional<Bytes>> saved = {
      {"/a.wav", with(20)}, {"/b.wav", with(19)}, {"/c.wav", std::nullopt}, {"/d.wav", Bytes{}},
      {"/e.wav", Bytes{1, 2, 3, 4, 5}}};
  std::vector<std::optional<store::FileSignature>> sigs = {store::FileSignature{"/a.wav", 1, 1}, store::FileSignature{"/b.wav", 1, 1},
                                                    store::FileSignature{"/c.wav", 1, 1}, store::FileSignature{"/d.wav", 1, 1},
                                                    store::FileSignature{"/e.wav", 1, 1}, store::FileSignature{"/f.wav", 1, 1},
                                                    std::nullopt};
  // Results keep the requested order, so got[2] to got[5] belong to files 1 to 4. The last
  // argument cuts the weak bits to three per frame.
  const auto got = load_saved_fingerprints({5, 0, 1, 2, 3, 4, 6}, saved, sigs, 3);
  ASSERT_EQ(got.size(), 7u);
  const std::vector<std::uint64_t> order = {5, 0, 1, 2, 3, 4, 6};
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, order[i]);
  // File 5 has a signature but no saved entry, and file 6 has no signature. Both count as not
  // saved, while an entry that is null, empty, undecodable or too quiet counts as unusable.
  EXPECT_TRUE(std::holds_alternative<NotSaved>(got[0].second));
  ASSERT_TRUE(std::holds_alternative<AudioFingerprint>(got[1].second));
  const auto& fp = std::get<AudioFingerprint>(got[1].second);
  EXPECT_EQ(fp.weak.per_frame, 3u);
  EXPECT_EQ(fp.weak.indices(0), (std::vector<std::uint8_t>{0, 1, 2}));
  for (std::size_t i : {2, 3, 4, 5}) EXPECT_TRUE(std::holds_alternative<Unusable>(got[i].second)) << i;
  EXPECT_TRUE(std::holds_alternative<NotSaved>(got[6].second));
  EXPECT_TRUE(std::holds_alternative<NotSaved>(
      load_saved_fingerprints({0}, {}, sigs, 8).front().second));
}

TEST(Fpz1, WordAndDeltaHelpers) {
  // Words are read least significant byte first and a short last word is padded with zeros, so
  // nine bytes give two words.
  EXPECT_EQ(bytes_to_words(Bytes{1, 0, 0, 0, 0, 0, 0, 0x80, 2}), (std::vector<std::uint64_t>{0x8000000000000001ULL, 2}));
  EXPECT_TRUE(bytes_to_words(Bytes{}).empty());
  // The trailing byte 9 does not fill a word and is dropped.
  EXPECT_EQ(xor_undelta_u32(Bytes{5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 9}), (std::vector<std::uint32_t>{5, 5, 7}));
}

}  // namespace
}  // namespace orvane::analysis
