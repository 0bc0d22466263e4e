#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/json_read.h"

namespace orvane::core {
namespace {

using nlohmann::json;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, NestingBeyondTheLimitIsRefusedWithoutBuildingIt) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    bool ok;
  } cases[] = {
      {"at the limit", nested_arrays(8), 8, true},
      {"one past the limit", nested_arrays(9), 8, false},
      {"objects count as levels too", R"({"a":{"b":{"c":[1]}}})", 3, false},
      {"brackets inside strings are text", R"([["[[[[[[[[{{{{{{{{"]])", 2, true},
      {"an escaped quote does not end the string", R"([["\"[[[[[["]])", 2, true},
      {"a request 200,000 levels deep", R"({"id":1,"method":"tools/call","params":{"arguments":)" +
                                             nested_arrays(200000) + "}}",
       kMaxJsonDepth, false},
      {"the default limit holds real messages", R"({"id":1,"params":{"arguments":{"rules":[{"column":"x"}]}}})",
       kMaxJsonDepth, true},
  };
  for (const auto& c : cases) {
    auto read = read_json(c.text, c.limit);
    EXPECT_EQ(read.ok(), c.ok) << c.what << ": " << read.error;
    if (!c.ok) {
      EXPECT_TRUE(read.value.is_discarded()) << c.what;
      EXPECT_NE(read.error.find("nested deeper than"), std::string::npos) << c.what << ": " << read.error;
    } else {
      EXPECT_EQ(read.value, json::parse(c.text)) << c.what;
    }
  }
}

TEST(JsonRead, EveryParserFailureIsText) {
  // The number overflow is the library's out-of-range error, not a parse
  // error: it must come back as text like the others.
  for (std::string text : {R"({"id":1e400,"method":"ping"})", "{", "abc", R"({"a":1} x)", "", "[1,]"}) {
    auto read = read_json(text);
    EXPECT_FALSE(read.ok()) << text;
    EXPECT_FALSE(read.error.empty()) << text;
    EXPECT_TRUE(read_json_or_discarded(text).is_discarded()) << text;
  }
  EXPECT_NE(read_json(R"({"id":1e400})").error.find("1e400"), std::string::npos);
}

// The window's messages are read once: the members that the objects of a
// call's arguments repeat are noted while the depth-limited read goes on.
TEST(JsonRead, NotesTheRepeatsOfTheArgumentsObjectsInTheSameRead) {
  struct Case {
    std::string text;
    RepeatedMembers want;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_waveform","args":{"trim":{"pad":1,"gaps":true,"pad":2,"gaps":false,"pad":3}}})",
       {{"trim", {"pad", "gaps"}}}},
      {R"({"args":{"a":{"p":1,"p":2},"b":{"q":1,"r":2,"q":3}}})", {{"a", {"p"}}, {"b", {"q"}}}},
      // Repeats elsewhere are the reader's affair: the root's, the arguments'
      // own, deeper objects' and those inside arrays.
      {R"({"cmd":"x","cmd":"y","args":{"a":1,"a":2,"b":{"c":{"d":1,"d":2}},"e":[{"f":1,"f":2}]}})", {}},
      {R"({"other":{"a":{"p":1,"p":2}},"args":{}})", {}},
      {R"({"args":[{"p":1,"p":2}]})", {}},
      // The last "args" and the last value of an argument are the ones read.
      {R"({"args":{"a":{"p":1,"p":2}},"args":{"b":{"r":1,"r":2}}})", {{"b", {"r"}}}},
      {R"({"args":{"a":{"p":1,"p":2},"a":{"p":1}}})", {}},
  };
  for (const Case& c : cases) {
    RepeatedMembers got{{"stale", {"x"}}};
    auto read = read_json_noting_repeats(c.text, "args", got);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error;
    EXPECT_EQ(read.value, json::parse(c.text)) << c.text;  // the last value of each member
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(JsonRead, ATextThatDoesNotReadNotesNothing) {
  const std::string repeats = R"({"args":{"a":{"p":1,"p":2},"b":)";
  for (const auto& [text, limit] : std::vector<std::pair<std::string, std::size_t>>{
           {repeats + "1", kMaxJsonDepth},                          // cut short
           {repeats + nested_arrays(10) + "}}", 8},                 // too deep
           {repeats + nested_arrays(200000) + "}}", kMaxJsonDepth},  // far too deep
           {repeats + "1e400}}", kMaxJsonDepth},                    // a number out of range
       }) {
    RepeatedMembers got{{"stale", {"x"}}};
    auto read = read_json_noting_repeats(text, "args", got, limit);
    EXPECT_FALSE(read.ok()) << text.substr(0, 60);
    EXPECT_TRUE(read.value.is_discarded()) << text.substr(0, 60);
    EXPECT_TRUE(got.empty()) << text.substr(0, 60);
  }
  // Within the limit the same arguments read, with their repeats noted.
  RepeatedMembers got;
  auto read = read_json_noting_repeats(repeats + nested_arrays(6) + "}}", "args", got, 8);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(got, (RepeatedMembers{{"a", {"p"}}}));
}

}  // namespace
}  // namespace orvane::core
