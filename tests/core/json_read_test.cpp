#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace orvane::core
