#include "shell/reply_transport.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>

using namespace orvane;
using namespace orvane::shell;
using nlohmann::json;

namespace {

// The id in a `__replyStored` script, or an empty text.
std::string stored_id(const std::string& script) {
  std::smatch m;
  static const std::regex re(R"re(__replyStored\((\d+), "orvane://app/__reply/([0-9a-f]{32})", (\d+)\);$)re");
  return std::regex_search(script, m, re) ? m[2].str() : std::string();
}

std::string big_array(std::size_t at_least) {
  std::string s = "[";
  while (s.size() < at_least) s += "{\"id\":1,\"description\":\"Door slam\"},";
  s.back() = ']';
  return s;
}

}  // namespace

TEST(ReplyTransport, SmallAnswersTravelInsideTheScript) {
  ReplyStore store;
  struct Case {
    CommandReply reply;
    std::string script;
  } cases[] = {
      {CommandReply::success(json{{"doubled", 42}}), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, {"doubled":42});)"},
      {CommandReply::success(json("Tür")), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, "T\u00fcr");)"},
      {CommandReply::failure("No database is open"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "No database is open");)"},
      {CommandReply::success_raw("[[{\"id\": 1}]]"), R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, true, [[{"id": 1}]]);)"},
      {CommandReply::success_raw("[[{\"id\": 1},"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "Orvane hit an internal error: the answer was not valid JSON");)"},
      {CommandReply::success_raw("1); alert(1"),
       R"(window.__ORVANE__ && window.__ORVANE__.__reply(7, false, "Orvane hit an internal error: the answer was not valid JSON");)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_script(7, c.reply, store, 1, 1024), c.script);
  EXPECT_EQ(store.size(), 0u);
}

TEST(ReplyTransport, LargeAnswersAreKeptWithoutCopyOrCheck) {
  ReplyStore store;
  const std::size_t threshold = 4096;
  // Written as JSON text: kept as the very same text, even when broken (the
  // page's JSON parser rejects it there, never running it as script).
  for (std::string text : {big_array(threshold), big_array(threshold).substr(0, threshold)}) {
    ASSERT_GE(text.size(), threshold);
    CommandReply reply = CommandReply::success_raw(text);
    std::string script = reply_script(3, reply, store, 5, threshold);
    std::string id = stored_id(script);
    ASSERT_FALSE(id.empty()) << script.substr(0, 200);
    EXPECT_NE(script.find(fmt::format(", {});", text.size())), std::string::npos);
    auto body = store.take(id, 5);
    EXPECT_EQ(body.get(), reply.raw_json.get());
  }
  // A value: written once as UTF-8 JSON for the page's parser.
  json value = json::array();
  while (value.dump().size() < threshold) value.push_back({{"filename", "Tür ü.wav"}, {"why", "a\u2028b"}});
  std::string id = stored_id(reply_script(4, CommandReply::success(value), store, 5, threshold));
  ASSERT_FALSE(id.empty());
  auto body = store.take(id, 5);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("Tür ü.wav"), std::string::npos);
  EXPECT_EQ(json::parse(*body), value);
}

TEST(ReplyTransport, ThresholdAndFailuresDecideThePath) {
  ReplyStore store;
  std::string text = big_array(100);
  EXPECT_TRUE(stored_id(reply_script(1, CommandReply::success_raw(text), store, 1, text.size())).size());
  EXPECT_TRUE(stored_id(reply_script(1, CommandReply::success_raw(text), store, 1, text.size() + 1)).empty());
  // Error texts always travel inline, however long.
  std::string long_error(5000, 'x');
  std::string script = reply_script(2, CommandReply::failure(long_error), store, 1, 100);
  EXPECT_TRUE(stored_id(script).empty());
  EXPECT_NE(script.find("__reply(2, false, \"xxx"), std::string::npos);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ReplyStore, HandsEachAnswerOutOnceToItsWindow) {
  ReplyStore store;
  auto body = std::make_shared<const std::string>("[1]");
  std::string id = store.put(1, body);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(store.take(id, 2), nullptr);  // another window: refused, and the answer stays
  EXPECT_EQ(store.take(id.substr(1), 1), nullptr);
  EXPECT_EQ(store.take(id, 1), body);
  EXPECT_EQ(store.take(id, 1), nullptr);  // once only
  EXPECT_EQ(store.size(), 0u);

  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(store.put(1, body));
  EXPECT_EQ(ids.size(), 1000u);
  store.put(2, body);
  store.drop_window(1);
  EXPECT_EQ(store.size(), 1u);
}

TEST(ReplyStore, DropsAnswersThatWaitedTooLong) {
  ReplyStore expired_at_once(std::chrono::seconds(0));
  std::string id = expired_at_once.put(1, std::make_shared<const std::string>("[1]"));
  EXPECT_EQ(expired_at_once.take(id, 1), nullptr);
  EXPECT_EQ(expired_at_once.size(), 0u);

  ReplyStore store(std::chrono::seconds(60));
  auto body = std::make_shared<const std::string>("[1]");
  std::string kept = store.put(1, body);
  EXPECT_EQ(store.expire(ReplyStore::Clock::now()), 0u);
  EXPECT_EQ(store.expire(ReplyStore::Clock::now() + std::chrono::seconds(61)), 1u);
  EXPECT_EQ(store.take(kept, 1), nullptr);
  EXPECT_EQ(body.use_count(), 1);  // the store let go of the text
}
