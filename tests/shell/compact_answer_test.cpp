#include "shell/compact_answer.h"

#include "compact_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <cmath>
#include <functional>
#include <stdexcept>

using namespace orvane::shell;
using Json = nlohmann::ordered_json;
using orvane::test::CompactReader;

namespace {

Json read_back(const std::string& text, std::size_t part_text = kCompactPartText, CompactReader* seen = nullptr) {
  auto compact = compact_array_piece(text, part_text);
  if (!compact) throw std::runtime_error("no compact form for " + text.substr(0, 80));
  CompactReader reader(*compact);
  Json out = reader.read();
  std::uint32_t json_size;
  std::memcpy(&json_size, compact->data() + 4, 4);
  EXPECT_EQ(json_size, text.size());
  if (seen) *seen = reader;
  return out;
}

}  // namespace

TEST(CompactAnswer, GivesTheValuesAJsonParserReads) {
  const char* const cases[] = {
      "[]",
      " [ 1 , 2 ] ",
      R"([0, -0, 1.5, -268435456, 268435455, 268435456, -268435457, 1e3, 2.50, 12345678901234567890, 5e-324])",
      R"([true, false, null, [], {}, [[]], [{}], {"a": []}])",
      R"(["", "plain", "tab\tquote\"slash\\\/", "\b\f\n\r", "\u0000 nul", "\u00e9 and é", "\u2019 and ’", "\ud83d\udd0a 🔊"])",
      R"([{"id": 1, "path": "/Volumes/A", "algorithm": ["Keep"]}, {"id": 2, "path": "/Volumes/A", "algorithm": ["Basic"]}])",
      R"([{"b": 1, "a": 2}, {"a": 2, "b": 1}, {"__proto__": 1, "constructor": "x"}, {"nested": {"deeper": {"x": [1, {"y": null}]}}}])",
      R"([[{"id": 1, "why": null}, {"id": 2, "why": "Same file name as record 1", "peak_db": -0.75}], [{"id": 3}]])",
      // Objects built key by key: array indexes as keys (as similar audio's
      // matches are), a repeated key, and both within a row of a key list.
      R"([{"id": 4, "matches": {"12": 93.5, "7": 80}}, {"id": 5, "matches": {"12": 91}}, {"b": 1, "1": 2}])",
      R"([{"a": 1, "a": {"x": [1, "s"]}, "b": "own text that is long"}, {"a": 1, "b": 2}, {"0": {"0": {"k": "v"}}}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const Json expected = Json::parse(text);
    const Json got = read_back(text);
    EXPECT_EQ(got, expected);
    // -0 stays -0, which the tape's integers cannot hold.
    if (std::string_view(text).find("-0,") != std::string_view::npos) {
      EXPECT_TRUE(std::signbit(got[1].get<double>()));
    }
  }
}

TEST(CompactAnswer, LeavesToJsonWhatItCannotCarryAsTheParserReadsIt) {
  const char* const cases[] = {
      "",                           // not JSON
      "{}",                         // not an array
      "[1,]",                       // a trailing comma
      "[1 2]",                      // no comma
      "[01]",                       // a leading zero
      "[1e400]",                    // out of range
      "[\"open]",                   // a string that does not close
      "[\"\\ud800\"]",              // a lone high surrogate
      "[\"\\udc00\"]",              // a lone low surrogate
      "[\"\\ud800\\u0041\"]",       // a high surrogate before no low one
      "[\"\xff\"]",                 // not UTF-8
      "[\"\xc0\xaf\"]",             // overlong
      "[\"\xed\xa0\x80\"]",         // a surrogate written in UTF-8
      "[\"a\nb\"]",                 // a raw control character
      "[\"\\x\"]",                  // an unknown escape
      "[1] 2",                      // more after the array
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(compact_array_piece(text).has_value());
  }
  // Deep nesting stops, without running out of stack.
  EXPECT_FALSE(compact_array_piece(std::string(100000, '[') + std::string(100000, ']')).has_value());
}

TEST(CompactAnswer, RepeatedTextsGoOnceAndWideOnesApart) {
  // Rows as a search answers them: folders and reasons repeat, file names do
  // not; one description holds a character past U+00FF.
  std::string text = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i + 1) + ",\"path\":\"/Volumes/Library " + std::to_string(i % 3) +
            "\",\"filename\":\"Door " + std::to_string(i) + ".wav\",\"description\":\"" +
            (i == 7 ? std::string("Door\u2019s slam") : "Door slam " + std::to_string(i)) + "\",\"algorithm\":[\"" +
            (i % 2 ? "Basic" : "Keep") + "\"]}";
  }
  text += "]";
  CompactReader seen;
  EXPECT_EQ(read_back(text, kCompactPartText, &seen), Json::parse(text));
  EXPECT_EQ(seen.parts, 1u);
  // Three folders and two reasons, and the first thousand or so of the file
  // names and descriptions, until their columns are seen not to repeat: far
  // fewer than the 9,000 texts of the rows.
  EXPECT_LT(seen.kept_total, 2100u);
  EXPECT_EQ(seen.wide_bytes, std::string("Door\u2019s slam").size());
}

TEST(CompactAnswer, LongPiecesGoInPartsThatShareTheirTableUntilItIsFull) {
  // Parts of about 4 KB of text: the first starts the table, the later go on with it.
  std::string text = "[";
  for (int i = 0; i < 2000; ++i) text += std::string(i ? "," : "") + "{\"k\":\"v" + std::to_string(i % 10) + "\",\"n\":" + std::to_string(i) + "}";
  text += "]";
  CompactReader seen;
  EXPECT_EQ(read_back(text, 4096, &seen), Json::parse(text));
  EXPECT_GT(seen.parts, 5u);
  EXPECT_EQ(seen.resets, 1u);
  EXPECT_EQ(seen.kept_total, 10u);  // "v0".."v9": keys are not in the table
  // More distinct texts than the table holds, in a column that repeats at first:
  // a part that starts with the table full starts it afresh.
  std::string many = "[";
  for (int i = 0; i < 1100; ++i) many += "\"same\",";
  for (int i = 0; i < 70000; ++i) many += "\"t" + std::to_string(i) + "\",";
  many.back() = ']';
  CompactReader full;
  EXPECT_EQ(read_back(many, 64 * 1024, &full), Json::parse(many));
  EXPECT_EQ(full.resets, 2u);
}

TEST(CompactAnswer, PiecesWrittenOneAfterAnotherShareTheTablesMemory) {
  // As one packing lane writes them: a piece whose table outgrows the first
  // block and starts afresh midway, the same again, then a small one. Each
  // reads back as it would on its own.
  std::string many = "[";
  for (int i = 0; i < 1100; ++i) many += "\"same\",";
  for (int i = 0; i < 70000; ++i) many += "\"t" + std::to_string(i) + "\",";
  many.back() = ']';
  const std::string small = R"([{"path": "/Volumes/A", "n": 1}, {"path": "/Volumes/A", "n": 2}])";
  CompactScratch scratch;
  std::string out;
  std::size_t block_after_first = 0;
  int written = 0;
  for (const std::string* text : std::initializer_list<const std::string*>{&many, &many, &small}) {
    SCOPED_TRACE(written);
    ASSERT_TRUE(compact_array_piece_into(*text, out, 64 * 1024, scratch));
    CompactReader reader(out);
    EXPECT_EQ(reader.read(), Json::parse(*text));
    if (written++ == 0) block_after_first = scratch.size();
  }
  // The first piece's table grew the block to hold it all; the next ones fit.
  EXPECT_GT(block_after_first, std::size_t{1} << 20);
  EXPECT_EQ(scratch.size(), block_after_first);
  // A piece that is not JSON leaves the scratch fit for the next.
  EXPECT_FALSE(compact_array_piece_into("[\"open", out, 64 * 1024, scratch));
  ASSERT_TRUE(compact_array_piece_into(small, out, 64 * 1024, scratch));
  EXPECT_EQ(CompactReader(out).read(), Json::parse(small));
}
